#include "toolkit/files.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "toolkit/errors.h"
#include "toolkit/opened_ahead.h"
#include "toolkit/text.h"

namespace toolkit {

enum class Mode { kInput, kOutput, kAppend, kBinary, kRandom };

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 256 * 1024;
// A file written out early is handed to the disk in steps of this many bytes.
constexpr std::int64_t kWriteOutStep = 4 * 1024 * 1024;
constexpr long kSecondsPerDay = 24L * 60 * 60;

std::optional<Mode> ParseMode(std::string_view word) {
  if (word == "INPUT") return Mode::kInput;
  if (word == "OUTPUT") return Mode::kOutput;
  if (word == "APPEND") return Mode::kAppend;
  if (word == "BINARY") return Mode::kBinary;
  if (word == "RANDOM") return Mode::kRandom;
  return std::nullopt;
}

// Messages name the host path whole: a relative one says little in a mail from cron.
std::string ShownPath(const std::filesystem::path& path) {
  if (path.native().starts_with('/')) return path.native();  // whole already
  return platform::WholePath(path).string();
}

}  // namespace

// One open file: its names for messages, and the read-ahead and write-behind blocks.
class Channel {
 public:
  Channel(std::string dos_name, std::string host_path, Mode mode,
          std::unique_ptr<platform::File> file, std::int64_t record_length, bool can_read,
          bool can_write)
      : dos_name_(std::move(dos_name)),
        host_path_(std::move(host_path)),
        mode_(mode),
        file_(std::move(file)),
        record_length_(record_length),
        can_read_(can_read),
        can_write_(can_write) {}

  Mode mode() const { return mode_; }
  const std::string& host_path() const { return host_path_; }
  void SetUncached() {
    FlushWrites();
    read_size_ = 0;
    read_at_end_ = false;
    uncached_ = true;
  }
  std::int64_t record_length() const { return record_length_; }
  std::int64_t position = 0;  // 0-based offset of the next byte

  [[noreturn]] void Fail(const std::string& operation, const std::string& reason) const {
    throw FileError::Refused(operation, dos_name_, host_path_, reason);
  }

  // The bytes from `offset` that the read-ahead block holds, at least `wanted` of them unless
  // the file ends first; the empty view at the end.
  std::string_view Window(std::int64_t offset, std::size_t wanted = 1) {
    if (!can_read_) Fail("read", "the file is open for writing only");
    FlushWrites();
    std::int64_t end = read_start_ + std::int64_t(read_size_);
    bool inside = offset >= read_start_ && offset <= end;
    bool enough = !uncached_ && inside && (offset + std::int64_t(wanted) <= end || read_at_end_);
    if (!enough) Fill(offset, wanted);
    return std::string_view(read_.get(), read_size_)
        .substr(static_cast<std::size_t>(offset - read_start_));
  }

  std::string ReadAt(std::int64_t offset, std::size_t count) {
    std::string_view part = Window(offset, count);
    return std::string(part.substr(0, count));
  }

  void WriteAt(std::int64_t offset, std::string_view data) {
    if (!can_write_) Fail("write", "the file is open for reading only");
    read_size_ = 0;
    read_at_end_ = false;
    std::int64_t end = write_start_ + std::int64_t(write_.size());
    if (!write_.empty() && (offset < write_start_ || offset > end)) FlushWrites();
    if (write_.empty()) write_start_ = offset;
    std::size_t at = static_cast<std::size_t>(offset - write_start_);
    if (at == write_.size()) {
      write_.append(data);  // the usual case: the next bytes of the file
    } else {
      if (write_.size() < at + data.size()) write_.resize(at + data.size());
      write_.replace(at, data.size(), data);
    }
    if (uncached_ || write_.size() >= kWriteBlock) FlushWrites();
  }

  void FlushWrites() {
    if (write_.empty()) return;
    // The block keeps its room for the next bytes; what failed to go out is not tried again.
    std::error_code error = file_->WriteAt(write_start_, write_);
    std::int64_t end = write_start_ + std::int64_t(write_.size());
    write_.clear();
    if (error) Fail("write", error.message());
    if (write_out_early_ && end - written_out_to_ >= kWriteOutStep) {
      file_->StartWriteOut(written_out_to_, end - written_out_to_);
      written_out_to_ = end;
    }
  }

  // From now on what is written goes on to the disk as it goes.
  void WriteOutEarly() {
    write_out_early_ = true;
    written_out_to_ = 0;
  }

  void SyncToDisk() {
    FlushWrites();
    if (auto error = file_->Sync()) Fail("put on the disk", error.message());
  }

  // Another channel of this program has the file open too: its writes change the length.
  void MarkShared() { shared_ = true; }

  std::int64_t Size() {
    std::int64_t size = 0;
    // A file only read, by this channel alone, is as long as it was when opened (others
    // that change it under us are not waited for, as a read-ahead block would not either).
    if (!can_write_ && !shared_ && !uncached_ && file_ && file_->SizeAtOpen() >= 0) {
      return file_->SizeAtOpen();
    }
    if (file_) {
      if (auto error = file_->Size(size)) Fail("measure", error.message());
    }
    if (write_.empty()) return size;
    return std::max(size, write_start_ + std::int64_t(write_.size()));
  }

 private:
  // Reads the block from `offset`. A file only read is as long as it was when opened: the
  // block is no longer than what is left of it, and its end is known without another read.
  void Fill(std::int64_t offset, std::size_t wanted) {
    std::size_t block = uncached_ ? wanted : std::max(kReadBlock, wanted);
    std::int64_t known = -1;
    if (!can_write_ && !uncached_) {
      known = Size();
      std::int64_t left = std::max<std::int64_t>(known - offset, 0);
      block = std::max(wanted,
                       static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(block))));
    }
    if (read_capacity_ < block) {
      read_ = std::make_unique_for_overwrite<char[]>(block);
      read_capacity_ = block;
    }
    std::size_t got = 0;
    if (!file_ || (known >= 0 && offset >= known)) {
      // An absent file opened to be read, or the end of one: nothing to read.
    } else if (auto error = file_->ReadAt(offset, std::span<char>(read_.get(), block), got)) {
      Fail("read", error.message());
    }
    read_size_ = got;
    read_start_ = offset;
    read_at_end_ = got < block || (known >= 0 && offset + std::int64_t(got) >= known);
  }

  std::string dos_name_;
  std::string host_path_;  // whole, as messages show it
  Mode mode_;
  std::unique_ptr<platform::File> file_;  // none for an absent file opened only to read
  std::int64_t record_length_;
  bool can_read_, can_write_;
  bool uncached_ = false;
  bool shared_ = false;
  bool write_out_early_ = false;
  std::int64_t written_out_to_ = 0;  // the disk was asked for the bytes before this
  std::unique_ptr<char[]> read_;  // never cleared: only its first read_size_ bytes count
  std::size_t read_capacity_ = 0, read_size_ = 0;
  std::int64_t read_start_ = 0;
  bool read_at_end_ = false;
  std::string write_;
  std::int64_t write_start_ = 0;
};

Files::Files(platform::FileSystem& file_system, platform::DosPaths& paths,
             const platform::Clock& clock, std::string short_name)
    : file_system_(file_system), paths_(paths), clock_(clock), short_name_(std::move(short_name)) {}

Files::~Files() {
  // Whatever way the run ends, what the channels hold reaches their files.
  for (auto& [number, channel] : channels_) {
    try {
      channel->FlushWrites();
    } catch (const FileError&) {
      // The run is already ending; its own error has been reported.
    }
  }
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

void Files::OpenFile(std::string_view name, std::string_view mode, std::string_view access,
                     int channel, std::int64_t record_length) {
  Trace(name, mode, access, channel, record_length);
  try {
    OpenDirect(name, mode, access, channel, record_length);
  } catch (const FileError&) {
    Flush(kTraceChannel);  // the refused open is the trace's last entry, on disk at once
    throw;
  }
}

void Files::Trace(std::string_view name, std::string_view mode, std::string_view access,
                  int channel, std::int64_t record_length) {
  AddTraceEntry(name, mode, access, channel, record_length);
  // Written through: the trace holds every open made so far, however the run ends.
  Flush(kTraceChannel);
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
  WriteText(kTraceChannel, entry);
}

void Files::OpenDirect(std::string_view name, std::string_view mode_word, std::string_view access,
                       int channel, std::int64_t record_length) {
  auto mode = ParseMode(mode_word);
  if (!mode) return;
  std::string dos_name(name);
  if (IsOpen(channel)) {
    throw FileError::Refused("open", dos_name, "",
                             "channel " + IntToText(channel) + " is already open");
  }
  if (*mode == Mode::kRandom && (record_length < 1 || record_length > 32767)) {
    throw FileError::Refused(
        "open", dos_name, "",
        "record length " + LongToText(record_length) + " is not between 1 and 32767");
  }
  std::filesystem::path host = SpelledHostPath(name, "open");
  platform::OpenOptions options;
  bool can_read = true, can_write = true;
  switch (*mode) {
    case Mode::kInput:
      options.access = platform::Access::kRead;
      can_write = false;
      break;
    case Mode::kOutput:
      options = {.access = platform::Access::kWrite,
                 .create = true,
                 .truncate = true,
                 .exclusive = channel == kTraceChannel};
      can_read = false;
      break;
    case Mode::kAppend:
      // Appended at the end as it is at each write, so that programs on other lines that
      // append to the same log do not overwrite each other.
      options = {.access = platform::Access::kReadWrite, .create = true, .append = true};
      break;
    case Mode::kBinary:
    case Mode::kRandom:
      // An open that only reads never makes a file: an absent one reads as the empty file
      // the open would have made.
      options.create = access != "READ";
      if (access == "READ") {
        options.access = platform::Access::kRead;
        can_write = false;
      } else if (access == "WRITE") {
        options.access = platform::Access::kWrite;
        can_read = false;
      } else {
        options.access = platform::Access::kReadWrite;
      }
      break;
  }
  // The name as spelled first: one open for the usual file. Only when it is not there is the
  // folder's listing asked for the name in another case, and only then is an absent file made.
  FlushChannelsOn(host);
  std::error_code error;
  platform::OpenOptions existing = options;
  existing.create = false;
  std::unique_ptr<platform::File> file;
  if (kept_ && kept_->host == host && options.access == platform::Access::kRead) {
    file = std::move(kept_->file);  // what FileExists just found
  } else {
    file = file_system_.Open(host, existing, error);
  }
  kept_.reset();
  bool reads_as_empty = false;
  if (!file && error == std::errc::no_such_file_or_directory) {
    platform::DosPaths::Mapped looked_up = paths_.ToHostInOtherCase(name);
    if (looked_up.found && looked_up.path != host) {
      host = looked_up.path;
      FlushChannelsOn(host);
      file = file_system_.Open(host, existing, error);
    } else if (options.create) {
      file = file_system_.Open(host, options, error);
      if (file) paths_.NoteCreated(host);
    } else {
      reads_as_empty = *mode != Mode::kInput && looked_up.folders_found;
    }
  }
  if (!file && !reads_as_empty) {
    throw FileError::Refused("open", dos_name, ShownPath(host), error.message(),
                             "for " + std::string(mode_word));
  }
  // The channel keeps the whole path: the current directory may move while it is open.
  auto opened = std::make_unique<Channel>(dos_name, ShownPath(host), *mode, std::move(file),
                                          record_length, can_read, can_write);
  for (auto& [number, other] : channels_) {
    if (other->host_path() != opened->host_path()) continue;
    other->MarkShared();
    opened->MarkShared();
  }
  if (*mode == Mode::kAppend) opened->position = opened->Size();
  channels_[channel] = std::move(opened);
}

bool Files::FlushChannelsOn(const std::filesystem::path& host) {
  if (channels_.empty()) return false;
  std::string whole = ShownPath(host);
  bool open_here = false;
  for (auto& [number, channel] : channels_) {
    if (channel->host_path() != whole) continue;
    channel->FlushWrites();
    open_here = true;
  }
  return open_here;
}

Channel& Files::OpenChannel(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) {
    throw FileError("channel " + IntToText(channel) + " is not open");
  }
  return *it->second;
}

void Files::Close(int channel) {
  auto it = channels_.find(channel);
  if (it == channels_.end()) return;
  std::unique_ptr<Channel> closing = std::move(it->second);
  channels_.erase(it);
  closing->FlushWrites();
}

void Files::CloseAll() {
  while (!channels_.empty()) Close(channels_.begin()->first);
}

bool Files::IsOpen(int channel) const { return channels_.count(channel) > 0; }

int Files::LowestFreeChannel() const {
  int channel = 1;
  while (IsOpen(channel)) ++channel;
  return channel;
}

bool Files::AtEnd(int channel) {
  Channel& c = OpenChannel(channel);
  std::string_view next = c.Window(c.position);
  return next.empty() || next[0] == '\x1a';
}

std::string Files::ReadLine(int channel) {
  Channel& c = OpenChannel(channel);
  std::string line;
  bool after_stray_lf = false;
  for (;;) {
    std::string_view block = c.Window(c.position);
    if (block.empty()) return line;
    std::size_t i = 0;
    for (; i < block.size(); ++i) {
      char byte = block[i];
      if (byte == '\x1a') {
        c.position += std::int64_t(i);
        return line;  // code 26 ends the text and stays unread
      }
      if (byte == '\r') {
        if (after_stray_lf) {
          line.push_back(byte);
          after_stray_lf = false;
          continue;
        }
        c.position += std::int64_t(i) + 1;
        std::string_view next = c.Window(c.position);
        if (!next.empty() && next[0] == '\n') ++c.position;
        return line;
      }
      if (byte == '\0') continue;
      line.push_back(byte);
      after_stray_lf = byte == '\n';
    }
    c.position += std::int64_t(i);
  }
}

void Files::WriteText(int channel, std::string_view text) {
  Channel& c = OpenChannel(channel);
  c.WriteAt(c.position, text);
  c.position += std::int64_t(text.size());
}

void Files::WriteLine(int channel, std::string_view text) {
  WriteText(channel, text);
  WriteText(channel, "\r\n");
}

std::string Files::ReadBytes(int channel, std::size_t count) {
  Channel& c = OpenChannel(channel);
  std::string bytes = c.ReadAt(c.position, count);
  bytes.resize(count, ' ');
  c.position += std::int64_t(count);
  return bytes;
}

void Files::WriteBytes(int channel, std::string_view bytes) { WriteText(channel, bytes); }

void Files::Seek(int channel, std::int64_t position) {
  Channel& c = OpenChannel(channel);
  if (position < 1) c.Fail("seek in", "position " + LongToText(position) + " is before the file");
  c.position = position - 1;
}

std::int64_t Files::Position(int channel) { return OpenChannel(channel).position + 1; }

std::int64_t Files::Place(int channel) { return OpenChannel(channel).position; }

std::string Files::GetRecord(int channel, std::int64_t number) {
  Channel& c = OpenChannel(channel);
  if (number < 1) c.Fail("read", "record number " + LongToText(number) + " is below 1");
  std::size_t length = static_cast<std::size_t>(c.record_length());
  std::string record = c.ReadAt((number - 1) * c.record_length(), length);
  record.resize(length, ' ');
  return record;
}

void Files::PutRecord(int channel, std::int64_t number, std::string_view record) {
  Channel& c = OpenChannel(channel);
  if (number < 1) c.Fail("write", "record number " + LongToText(number) + " is below 1");
  auto length = static_cast<std::size_t>(c.record_length());
  if (record.size() == length) {
    c.WriteAt((number - 1) * c.record_length(), record);
    return;
  }
  std::string buffer(record.substr(0, length));
  buffer.resize(length, ' ');
  c.WriteAt((number - 1) * c.record_length(), buffer);
}

std::int64_t Files::RecordLength(int channel) { return OpenChannel(channel).record_length(); }

std::int64_t Files::Length(int channel) { return OpenChannel(channel).Size(); }

void Files::Flush(int channel) { OpenChannel(channel).FlushWrites(); }

void Files::SyncToDisk(int channel) { OpenChannel(channel).SyncToDisk(); }

void Files::Rename(std::string_view from, std::string_view to) {
  std::filesystem::path host_from = HostPath(from, "rename");
  std::filesystem::path host_to = HostPath(to, "rename");
  FlushChannelsOn(host_from);
  if (auto error = file_system_.Rename(host_from, host_to, true)) {
    throw FileError::Refused("rename", std::string(from), ShownPath(host_from), error.message(),
                             "to " + std::string(to));
  }
  // The new name is on the disk too, not only the bytes under it.
  std::filesystem::path folder = std::filesystem::path(ShownPath(host_to)).parent_path();
  if (auto error = file_system_.SyncFolder(folder)) {
    throw FileError::Refused("put on the disk", std::string(to), ShownPath(host_to),
                             error.message(), "(its folder)");
  }
}

void Files::SetUncached(int channel) { OpenChannel(channel).SetUncached(); }

void Files::WriteOutEarly(int channel) { OpenChannel(channel).WriteOutEarly(); }

void Files::Delete(std::string_view name) {
  kept_.reset();
  std::filesystem::path host = HostPath(name, "delete");
  if (auto error = file_system_.Remove(host)) {
    throw FileError::Refused("delete", std::string(name), ShownPath(host), error.message());
  }
  paths_.NoteRemoved(host);
}

bool Files::FileExists(std::string_view name) {
  int channel = LowestFreeChannel();
  // The entry comes first, so that the trace shows this test also when the name is refused.
  Trace(name, "BINARY", "READ", channel, 0);
  return TestExists(name, channel);
}

bool Files::OpenIfExists(std::string_view name, std::string_view mode, std::string_view access,
                         int channel, std::int64_t record_length) {
  try {
    int test_channel = LowestFreeChannel();
    AddTraceEntry(name, "BINARY", "READ", test_channel, 0);
    bool exists = TestExists(name, test_channel);
    if (exists) {
      AddTraceEntry(name, mode, access, channel, record_length);
      OpenDirect(name, mode, access, channel, record_length);
    }
    Flush(kTraceChannel);
    return exists;
  } catch (...) {
    Flush(kTraceChannel);  // the entries, the refused one last
    throw;
  }
}

void Files::OpenAhead(const std::vector<std::string>& names) {
  opened_ahead_.reset();
  if (names.empty() || !file_system_.OpensFromAnyThread()) return;
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) {
    auto mapped = paths_.ToHostAsSpelled(name);
    paths.push_back(mapped.error ? std::string() : mapped.path.native());
  }
  opened_ahead_ = std::make_unique<OpenedAhead>(file_system_, std::move(paths));
}

bool Files::TestExists(std::string_view name, int channel) {
  // Present with bytes in it: the answer needs no channel, and the name as spelled is tried
  // before the folder's listing. The file is opened to be read and kept for the open that
  // usually follows; one that cannot be opened so is refused where it is opened to be read.
  kept_.reset();
  auto mapped = paths_.ToHostAsSpelled(name);
  if (!mapped.error) {
    bool open_here = FlushChannelsOn(mapped.path);
    std::error_code error;
    std::unique_ptr<platform::File> file;
    // Opened ahead, unless this program writes it: its length is then the one of now.
    std::optional<OpenedAhead::Opened> ahead;
    if (opened_ahead_) ahead = opened_ahead_->Take(mapped.path);
    if (ahead && !open_here) {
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
        FlushChannelsOn(mapped.path);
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
  try {
    OpenDirect(name, "BINARY", "READ", channel, 0);
  } catch (const FileError&) {
    Flush(kTraceChannel);
    throw;
  }
  std::int64_t length = Length(channel);
  Close(channel);
  if (length != 0) return true;
  Delete(name);
  return false;
}

std::string Files::TraceName(long seconds) const {
  std::size_t wanted = short_name_.size() < 8 ? 8 - short_name_.size() : 0;
  return short_name_ + RightPart(LongToText(seconds), wanted) + ".LOG";
}

bool Files::TakeTraceName(const std::string& candidate) {
  std::filesystem::path host = HostPath(candidate, "open");
  // Held without sharing, and only then looked at: a name another run holds is refused at
  // once, and a trace left by an earlier run keeps its lines.
  platform::OpenOptions options;
  options.access = platform::Access::kWrite;
  options.create = true;
  options.exclusive = true;
  std::error_code error;
  auto file = file_system_.Open(host, options, error);
  if (!file) {
    if (error == std::errc::resource_unavailable_try_again ||
        error == std::errc::operation_would_block) {
      return false;
    }
    throw FileError::Refused("open", candidate, ShownPath(host), error.message(), "for the trace");
  }
  std::int64_t size = 0;
  if (auto failed = file->Size(size)) {
    throw FileError::Refused("measure", candidate, ShownPath(host), failed.message());
  }
  if (size > 0) return false;
  channels_[kTraceChannel] = std::make_unique<Channel>(candidate, ShownPath(host), Mode::kOutput,
                                                       std::move(file), 0, false, true);
  trace_host_path_ = platform::WholePath(host);
  return true;
}

void Files::TraceFile(std::string& name, std::string_view action) {
  if (FindNoCase(action, "OPEN") == 0) {
    Close(kTraceChannel);
    if (!trace_host_path_.empty()) {
      if (auto error = file_system_.Remove(trace_host_path_)) {
        throw FileError::Refused("delete", name, trace_host_path_.string(), error.message());
      }
      trace_host_path_.clear();
    }
    return;
  }
  Close(kTraceChannel);
  // The name of this second, else of each later second in turn: a name that holds a trace of
  // an earlier run or that another run holds is passed over without waiting. The name has room
  // for so many digits, so the search ends once each of its names was tried.
  const long seconds = ToLong(clock_.SecondsSinceMidnight());
  const std::size_t digits = short_name_.size() < 8 ? 8 - short_name_.size() : 0;
  long names = 1;
  for (std::size_t d = 0; d < digits && names < kSecondsPerDay; ++d) names *= 10;
  names = std::min(names, kSecondsPerDay);
  for (long k = 0; k < names; ++k) {
    std::string candidate = TraceName(seconds + k);
    if (TakeTraceName(candidate)) {
      name = candidate;
      return;
    }
  }
  throw FileError("cannot open a trace file: the " + LongToText(names) + " names " +
                  TraceName(seconds) + " onwards in " + ShownPath(HostPath(".", "open")) +
                  " all hold traces of earlier runs or are held by runs going on; delete the "
                  "old " +
                  short_name_ + "*.LOG files");
}

}  // namespace toolkit
