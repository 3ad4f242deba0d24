#include "toolkit/files.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/opened_ahead.h"
#include "toolkit/text.h"

namespace toolkit {

namespace {

constexpr long kSecondsPerDay = 24L * 60 * 60;
// Beyond the system's own read-ahead of a file read from its start.
constexpr std::int64_t kReadInWholeAbove = 256 * 1024;

// Messages name the host path whole: a relative one says little in a mail from cron.
std::string ShownPath(const std::filesystem::path& path) {
  if (path.native().starts_with('/')) return path.native();  // whole already
  return platform::WholePath(path).string();
}

}  // namespace

Files::Files(platform::FileSystem& file_system, platform::DosPaths& paths,
             const platform::Clock& clock, std::string short_name)
    : file_system_(file_system), paths_(paths), clock_(clock), short_name_(std::move(short_name)) {}

Files::~Files() {
  // Whatever way the run ends, what the open files hold reaches them; a handle kept beyond
  // this closes without it.
  for (auto& [number, file] : open_) {
    try {
      file->FlushWrites();
    } catch (...) {
      // The run is already ending; its own error has been reported. A destructor never
      // throws.
    }
    file->files_ = nullptr;
  }
  open_.clear();
}

std::filesystem::path Files::SpelledHostPath(std::string_view name, const std::string& operation) {
  auto mapped = paths_.ToHostAsSpelled(name);
  if (mapped.error)
    throw FileError::Refused(operation, std::string(name), "", mapped.error.message());
  return std::move(mapped.path);
}

std::filesystem::path Files::HostPath(std::string_view name, const std::string& operation) {
  auto mapped = paths_.ToHost(name);
  if (mapped.error)
    throw FileError::Refused(operation, std::string(name), "", mapped.error.message());
  return std::move(mapped.path);
}

BoardFile Files::OpenFile(std::string_view name, FileMode mode, FileAccess access, int channel,
                          std::int64_t record_length) {
  Trace(name, mode, access, channel, record_length);
  return Open(name, mode, access, channel, record_length);
}

BoardFile Files::OpenDirect(std::string_view name, FileMode mode, FileAccess access, int channel,
                            std::int64_t record_length) {
  return Open(name, mode, access, channel, record_length);
}

BoardFile Files::OpenNewFile(std::string_view name, FileMode mode, FileAccess access, int channel) {
  Trace(name, mode, access, channel, 0);
  return Open(name, mode, access, channel, 0, Existing::kRefused);
}

void Files::Trace(std::string_view name, FileMode mode, FileAccess access, int channel,
                  std::int64_t record_length) {
  AddTraceEntry(name, ModeWord(mode), AccessWord(access), channel, record_length);
}

void Files::AddTraceEntry(std::string_view name, std::string_view mode, std::string_view access,
                          int channel, std::int64_t record_length) {
  // Put together in one piece: every open of a run makes one.
  std::string entry;
  entry.reserve(name.size() + mode.size() + access.size() + 80);
  entry.append("File=").append(name);
  entry.append("\r\n    Mode=").append(mode);
  entry.append("\r\n    Access=").append(access);
  entry.append("\r\n    Number=").append(IntToText(channel));
  entry.append("\r\n    Length=").append(LongToText(record_length)).append("\r\n");
  // In the trace's file as it returns: the trace holds every open made so far, however the
  // run ends.
  trace_.Append(entry);
}

BoardFile Files::Open(std::string_view name, FileMode mode, FileAccess access, int channel,
                      std::int64_t record_length, Existing existing_file) {
  std::string dos_name(name);
  if (IsOpen(channel)) {
    throw FileError::Refused("open", dos_name, "",
                             "channel " + IntToText(channel) + " is already open");
  }
  if (mode == FileMode::kRandom && (record_length < 1 || record_length > 32767)) {
    throw FileError::Refused(
        "open", dos_name, "",
        "record length " + LongToText(record_length) + " is not between 1 and 32767");
  }
  std::filesystem::path host = SpelledHostPath(name, "open");
  platform::OpenOptions options;
  bool can_read = true, can_write = true;
  switch (mode) {
    case FileMode::kInput:
      options.access = platform::Access::kRead;
      can_write = false;
      break;
    case FileMode::kOutput:
      options = {.access = platform::Access::kWrite, .create = true, .truncate = true};
      can_read = false;
      break;
    case FileMode::kAppend:
      // Appended at the end as it is at each write, so that programs on other lines that
      // append to the same log do not overwrite each other.
      options = {.access = platform::Access::kReadWrite, .create = true, .append = true};
      break;
    case FileMode::kBinary:
    case FileMode::kRandom:
      // An open that only reads never makes a file: an absent one reads as the empty file
      // the open would have made.
      options.create = access != FileAccess::kRead;
      if (access == FileAccess::kRead) {
        options.access = platform::Access::kRead;
        can_write = false;
      } else if (access == FileAccess::kWrite) {
        options.access = platform::Access::kWrite;
        can_read = false;
      } else {
        options.access = platform::Access::kReadWrite;
      }
      break;
  }
  // The name as spelled first: one open for the usual file. Only when it is not there is the
  // folder's listing asked for the name in another case, and only then is an absent file made.
  const bool open_here = FlushFilesOn(host);
  std::error_code error;
  platform::OpenOptions existing = options;
  existing.create = false;
  std::unique_ptr<platform::File> file;
  // Opened ahead, unless this program writes it: its length is then the one of now.
  std::optional<OpenedAhead::Opened> ahead;
  if (opened_ahead_ && options.access == platform::Access::kRead) {
    ahead = opened_ahead_->Take(host);
  }
  bool reads_as_empty = false;
  if (existing_file == Existing::kRefused) {
    // One open that makes the file or fails: no other spelling of the name is looked for.
    options.create = options.must_be_new = options.no_follow = true;
    options.truncate = false;
    if (!can_write) {
      throw FileError::Refused("open", dos_name, ShownPath(host), "not opened to write",
                               "for " + std::string(ModeWord(mode)));
    }
    file = file_system_.Open(host, options, error);
    if (file) NoteChange(host, true);
  } else if (kept_ && kept_->host == host && options.access == platform::Access::kRead) {
    file = std::move(kept_->file);  // what FileExists just found
  } else if (ahead && !open_here) {
    file = std::move(ahead->file);
    error = ahead->error;
  } else {
    file = file_system_.Open(host, existing, error);
  }
  kept_.reset();
  if (!file && error == std::errc::no_such_file_or_directory && existing_file == Existing::kUsed) {
    // Absent in the listing read before the scan, in every case: no look at the folder.
    platform::DosPaths::Mapped looked_up = ahead && !open_here && ahead->listed_absent
                                               ? platform::DosPaths::Mapped{.path = host,
                                                                            .error = {},
                                                                            .folders_found = true,
                                                                            .found = false}
                                               : paths_.ToHostInOtherCase(name);
    if (looked_up.found && looked_up.path != host) {
      host = looked_up.path;
      FlushFilesOn(host);
      file = file_system_.Open(host, existing, error);
    } else if (options.create) {
      file = file_system_.Open(host, options, error);
      if (file) NoteChange(host, true);
    } else {
      reads_as_empty = mode != FileMode::kInput && looked_up.folders_found;
    }
  }
  if (!file && !reads_as_empty) {
    if (!can_write && error == std::errc::no_such_file_or_directory) {
      NoteFinding(name, Finding::kMissing);
    }
    throw FileError::Refused("open", dos_name, ShownPath(host), error.message(),
                             "for " + std::string(ModeWord(mode)));
  }
  if (!can_write) NoteFinding(name, file ? Finding::kThere : Finding::kAbsent);
  // A large file only read (the subscription list, the last report's JSON) has its reads put
  // in flight at once: with a cold cache its blocks then come while the run does other work,
  // instead of each read waiting on the disk. A small one is read in one go anyway.
  if (file && !can_write && file->SizeAtOpen() > kReadInWholeAbove) file->StartReadIn();
  // The file keeps the whole path: the current directory may move while it is open.
  BoardFile opened(*this, {.dos_name = dos_name,
                           .host_path = ShownPath(host),
                           .mode = mode,
                           .channel = channel,
                           .file = std::move(file),
                           .record_length = record_length,
                           .can_read = can_read,
                           .can_write = can_write});
  for (auto& [number, other] : open_) {
    if (other->HostPath() != opened.HostPath()) continue;
    other->MarkShared();
    opened.MarkShared();
  }
  if (mode == FileMode::kAppend) opened.position_ = opened.Length();
  open_[channel] = &opened;  // moved on to the caller's handle as it is returned
  return opened;
}

bool Files::FlushFilesOn(const std::filesystem::path& host) {
  if (open_.empty()) return false;
  std::string whole = ShownPath(host);
  bool open_here = false;
  for (auto& [number, file] : open_) {
    if (file->HostPath() != whole) continue;
    file->FlushWrites();
    open_here = true;
  }
  return open_here;
}

void Files::Forget(int channel, const BoardFile* file) {
  auto it = open_.find(channel);
  if (it != open_.end() && it->second == file) open_.erase(it);
}

bool Files::IsOpen(int channel) const {
  return open_.count(channel) > 0 || (channel == kTraceChannel && trace_.IsOpen());
}

int Files::LowestFreeChannel() const {
  int channel = 1;
  while (IsOpen(channel)) ++channel;
  return channel;
}

void Files::Rename(std::string_view from, std::string_view to) {
  std::filesystem::path host_from = HostPath(from, "rename");
  std::filesystem::path host_to = HostPath(to, "rename");
  FlushFilesOn(host_from);
  if (auto error = file_system_.Rename(host_from, host_to, true)) {
    throw FileError::Refused("rename", std::string(from), ShownPath(host_from), error.message(),
                             "to " + std::string(to));
  }
  if (opened_ahead_) opened_ahead_->Changed();
  // The new name is on the disk too, not only the bytes under it.
  std::filesystem::path folder = std::filesystem::path(ShownPath(host_to)).parent_path();
  if (auto error = file_system_.SyncFolder(folder)) {
    throw FileError::Refused("put on the disk", std::string(to), ShownPath(host_to),
                             error.message(), "(its folder)");
  }
}

void Files::SyncFileSystem(std::string_view name, const std::filesystem::path& folder) {
  if (auto error = file_system_.SyncFileSystem(folder)) {
    throw FileError::Refused("sync", std::string(name), folder.string(), error.message());
  }
}

void Files::Delete(std::string_view name) { Remove(name, /*absent_is_refused=*/true); }

void Files::DeleteIfThere(std::string_view name) { Remove(name, /*absent_is_refused=*/false); }

void Files::Remove(std::string_view name, bool absent_is_refused) {
  kept_.reset();
  std::filesystem::path host = HostPath(name, "delete");
  std::error_code error = file_system_.Remove(host);
  if (!absent_is_refused && error == std::errc::no_such_file_or_directory) return;
  if (error) {
    throw FileError::Refused("delete", std::string(name), ShownPath(host), error.message());
  }
  NoteChange(host, false);
}
void Files::NoteChange(const std::filesystem::path& host, bool created) {
  if (created) {
    paths_.NoteCreated(host);
  } else {
    paths_.NoteRemoved(host);
  }
  if (opened_ahead_) opened_ahead_->Changed();
}

bool Files::FileExists(std::string_view name) {
  int channel = LowestFreeChannel();
  // The entry comes first, so that the trace shows this test also when the name is refused.
  Trace(name, FileMode::kBinary, FileAccess::kRead, channel, 0);
  bool exists = TestExists(name, channel);
  NoteFinding(name, exists ? Finding::kThere : Finding::kAbsent);
  return exists;
}

std::optional<BoardFile> Files::OpenIfExists(std::string_view name, FileMode mode,
                                             FileAccess access, int channel,
                                             std::int64_t record_length) {
  int test_channel = LowestFreeChannel();
  AddTraceEntry(name, ModeWord(FileMode::kBinary), AccessWord(FileAccess::kRead), test_channel, 0);
  std::optional<BoardFile> opened;
  bool exists = TestExists(name, test_channel);
  NoteFinding(name, exists ? Finding::kThere : Finding::kAbsent);
  if (exists) {
    AddTraceEntry(name, ModeWord(mode), AccessWord(access), channel, record_length);
    opened = Open(name, mode, access, channel, record_length);
  }
  return opened;
}

Files::ScanAhead Files::OpenAhead(const std::vector<std::string>& names, bool threaded,
                                  AheadReading reading) {
  opened_ahead_.reset();
  if (names.empty()) return ScanAhead(nullptr);
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    auto mapped = paths_.ToHostAsSpelled(name);
    paths.push_back(mapped.error ? std::string() : mapped.path.native());
  }
  std::vector<bool> absent = paths_.ListedAbsent(paths);
  threaded = threaded && file_system_.OpensFromAnyThread();
  if (!threaded && std::find(absent.begin(), absent.end(), true) == absent.end()) {
    return ScanAhead(nullptr);
  }
  opened_ahead_ =
      std::make_unique<OpenedAhead>(file_system_, std::move(paths), std::move(absent), threaded,
                                    reading == AheadReading::kSmallFilesWhole ? kReadWholeUpTo : 0);
  return ScanAhead(this);
}

void Files::EndOpenAhead() { opened_ahead_.reset(); }

bool Files::TestExists(std::string_view name, int channel) {
  // Present with bytes in it: the answer needs no channel, and the name as spelled is tried
  // before the folder's listing. The file is opened to be read and kept for the open that
  // usually follows; one that cannot be opened so is refused where it is opened to be read.
  kept_.reset();
  auto mapped = paths_.ToHostAsSpelled(name);
  if (!mapped.error) {
    bool open_here = FlushFilesOn(mapped.path);
    std::error_code error;
    std::unique_ptr<platform::File> file;
    // Opened ahead, unless this program writes it: its length is then the one of now.
    std::optional<OpenedAhead::Opened> ahead;
    if (opened_ahead_) ahead = opened_ahead_->Take(mapped.path);
    if (ahead && !open_here) {
      // Absent in the listing read before the scan, and so in every case: no open, no look.
      if (ahead->listed_absent) return false;
      file = std::move(ahead->file);
      error = ahead->error;
    } else {
      file = file_system_.Open(mapped.path, {.access = platform::Access::kRead}, error);
    }
    if (!file && error == std::errc::no_such_file_or_directory) {
      mapped = paths_.ToHostInOtherCase(name);
      // Absent: creating it only to delete it again would leave the same result, so only
      // the trace entry is made. A missing folder is still a refused open.
      if (!mapped.found && mapped.folders_found) return false;
      if (mapped.found) {
        FlushFilesOn(mapped.path);
        file = file_system_.Open(mapped.path, {.access = platform::Access::kRead}, error);
      }
    }
    std::int64_t size = file ? file->SizeAtOpen() : 0;
    if (file && size < 0 && file->Size(size)) size = 0;
    if (file && size > 0) {
      kept_ = KeptFile{mapped.path, std::move(file)};
      return true;
    }
    // Present but not to be read: the open that reads it will say so.
    if (!file && error == std::errc::permission_denied &&
        !file_system_.Measure(mapped.path, size) && size > 0) {
      return true;
    }
  }
  BoardFile probe = Open(name, FileMode::kBinary, FileAccess::kRead, channel, 0);
  std::int64_t length = probe.Length();
  probe.Close();
  if (length != 0) return true;
  Delete(name);
  return false;
}

std::string Files::TraceName(long seconds) const {
  std::size_t wanted = short_name_.size() < 8 ? 8 - short_name_.size() : 0;
  return short_name_ + RightPart(LongToText(seconds), wanted) + ".LOG";
}

Files::TraceTaken Files::TakeTraceName(const std::string& candidate, bool reuse) {
  std::filesystem::path host = HostPath(candidate, "open");
  // Held without sharing, and only then looked at: a name another run holds is refused at
  // once, and a trace left by an earlier run keeps its lines unless it is taken again.
  platform::OpenOptions options;
  options.access = platform::Access::kReadWrite;  // to be mapped
  options.create = true;
  options.exclusive = true;
  std::error_code error;
  auto file = file_system_.Open(host, options, error);
  if (!file) {
    if (error == std::errc::resource_unavailable_try_again ||
        error == std::errc::operation_would_block) {
      return TraceTaken::kHeld;
    }
    throw FileError::Refused("open", candidate, ShownPath(host), error.message(), "for the trace");
  }
  std::int64_t size = 0;
  if (auto failed = file->Size(size)) {
    throw FileError::Refused("measure", candidate, ShownPath(host), failed.message());
  }
  if (size > 0) {
    if (!reuse) return TraceTaken::kHoldsTrace;
    // Held while it goes, so that no other run takes it meanwhile; the name then starts a
    // trace of its own.
    if (auto failed = file_system_.Remove(host)) {
      throw FileError::Refused("delete", candidate, ShownPath(host), failed.message(),
                               "(the oldest trace)");
    }
    return TakeTraceName(candidate, false);
  }
  UseAsTrace(candidate, host, std::move(file));
  trace_host_path_ = platform::WholePath(host);
  return TraceTaken::kTaken;
}

void Files::UseAsTrace(std::string dos_name, const std::filesystem::path& host,
                       std::unique_ptr<platform::File> file) {
  trace_.Close();
  trace_ = OpenTrace(std::move(dos_name), ShownPath(host), std::move(file));
}

void Files::TraceInto(std::string_view name) {
  std::filesystem::path host = SpelledHostPath(name, "open");
  std::error_code error;
  auto file = file_system_.Open(
      host,
      {.access = platform::Access::kReadWrite, .create = true, .truncate = true, .exclusive = true},
      error);
  if (!file) {
    throw FileError::Refused("open", std::string(name), ShownPath(host), error.message(),
                             "for the trace");
  }
  UseAsTrace(std::string(name), host, std::move(file));
}

void Files::TraceFile(std::string& name, std::string_view action) {
  if (FindNoCase(action, "OPEN") == 0) {
    trace_.Close();
    if (!trace_host_path_.empty()) {
      if (auto error = file_system_.Remove(trace_host_path_)) {
        throw FileError::Refused("delete", name, trace_host_path_.string(), error.message());
      }
      trace_host_path_.clear();
    }
    return;
  }
  trace_.Close();
  // The name of this second, else of each later second in turn: a name that holds a trace of
  // an earlier run or that another run holds is passed over without waiting. The name has room
  // for so many digits, so the search ends once each of its names was tried.
  const long seconds = ToLong(clock_.SecondsSinceMidnight());
  const std::size_t digits = short_name_.size() < 8 ? 8 - short_name_.size() : 0;
  long names = 1;
  for (std::size_t d = 0; d < digits && names < kSecondsPerDay; ++d) names *= 10;
  names = std::min(names, kSecondsPerDay);
  // The oldest trace of an earlier run, taken again when every name holds one: old traces
  // never keep a run from starting.
  std::optional<std::pair<std::int64_t, std::string>> oldest;
  for (long k = 0; k < names; ++k) {
    std::string candidate = TraceName(seconds + k);
    TraceTaken taken = TakeTraceName(candidate, false);
    if (taken == TraceTaken::kTaken) {
      name = candidate;
      return;
    }
    std::int64_t changed = 0;
    if (taken == TraceTaken::kHoldsTrace &&
        !file_system_.LastChanged(HostPath(candidate, "open"), changed) &&
        (!oldest || changed < oldest->first)) {
      oldest.emplace(changed, candidate);
    }
  }
  if (oldest && TakeTraceName(oldest->second, true) == TraceTaken::kTaken) {
    name = oldest->second;
    return;
  }
  std::filesystem::path folder =
      std::filesystem::path(ShownPath(HostPath(TraceName(seconds), "open"))).parent_path();
  throw FileError("cannot open a trace file: the " + LongToText(names) + " names " +
                  TraceName(seconds) + " onwards in " + folder.string() +
                  " are all held by runs going on");
}

}  // namespace toolkit
