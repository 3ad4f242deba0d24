// The file access layer: the traced open, the untraced one, the existence test and the
// open-trace file. Each open gives a BoardFile (board_file.h); the channel number it was
// given is what the trace records and what the lowest free channel counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "toolkit/board_file.h"
#include "toolkit/host_files.h"
#include "toolkit/open_trace.h"

namespace toolkit {

inline constexpr int kTraceChannel = 9;

class OpenedAhead;

class Files {
 public:
  Files(platform::FileSystem& file_system, platform::DosPaths& paths, const platform::Clock& clock,
        std::string short_name);
  // What files still open hold reaches them; handles that outlive this close on their own.
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Writes the five trace lines of an open to the trace's file.
  void Trace(std::string_view name, FileMode mode, FileAccess access, int channel,
             std::int64_t record_length);
  // Writes the five trace lines, then opens as OpenDirect does.
  BoardFile OpenFile(std::string_view name, FileMode mode, FileAccess access, int channel,
                     std::int64_t record_length = 0);
  // Opens without a trace entry, the open numbered `channel` (a number in use is refused).
  // kOutput, kAppend and a kBinary or kRandom open that may write create an absent file; one
  // with kRead reads it as empty and leaves it absent. kInput refuses an absent file.
  BoardFile OpenDirect(std::string_view name, FileMode mode, FileAccess access, int channel,
                       std::int64_t record_length = 0);
  // Writes the five trace lines, then makes the file where none may stand, in one open: a file
  // or a link under the name as spelled is refused ("File exists"), nothing written through
  // it. For the files a program makes for itself beside other programs' files. kBinary or
  // kOutput, with write access.
  BoardFile OpenNewFile(std::string_view name, FileMode mode, FileAccess access, int channel);
  // True while an open of that number is open.
  bool IsOpen(int channel) const;
  int LowestFreeChannel() const;

  // Gives the file `from` the name `to` in one step, replacing a file of that name, and puts
  // the change on the disk.
  void Rename(std::string_view from, std::string_view to);
  // Puts everything written to the file system that holds `folder`, where the file `name` was
  // written, on the disk: one call for a run that wrote many files.
  void SyncFileSystem(std::string_view name, const std::filesystem::path& folder);
  // Deletes a file by name; the file must exist.
  void Delete(std::string_view name);
  // Delete, where a file that is not there is no error.
  void DeleteIfThere(std::string_view name);
  // True for a file that exists with a length above zero; a file of length zero is deleted.
  bool FileExists(std::string_view name);
  // FileExists and, when it is true, OpenFile: the same answer, files and trace entries as the
  // two one after the other, the file opened once. For the scans of many files.
  std::optional<BoardFile> OpenIfExists(std::string_view name, FileMode mode, FileAccess access,
                                        int channel, std::int64_t record_length = 0);

  // The scan that follows tests or opens to read these names one after another (FileExists,
  // OpenIfExists, OpenFile with kRead): a name that its folder's listing shows absent is
  // answered from the listing, and with `threaded`, on a file system that allows it, the others
  // are opened ahead, to be read, by a thread of its own, until the ScanAhead goes.
  class ScanAhead {
   public:
    ScanAhead(ScanAhead&& other) noexcept : files_(std::exchange(other.files_, nullptr)) {}
    ScanAhead& operator=(ScanAhead&&) = delete;
    ~ScanAhead() { End(); }
    // The scan is over: what was opened ahead and not asked for is closed.
    void End() {
      if (files_) std::exchange(files_, nullptr)->EndOpenAhead();
    }

   private:
    friend class Files;
    explicit ScanAhead(Files* files) : files_(files) {}
    Files* files_;
  };
  // With kSmallFilesWhole the files of up to kReadWholeUpTo bytes are also read whole ahead:
  // for a scan that reads each file it opens to its end.
  enum class AheadReading { kOpenOnly, kSmallFilesWhole };
  static constexpr std::int64_t kReadWholeUpTo = 64 * 1024;
  [[nodiscard]] ScanAhead OpenAhead(const std::vector<std::string>& names, bool threaded = true,
                                    AheadReading reading = AheadReading::kOpenOnly);

  // With an action holding "OPEN": creates a fresh trace file in the current directory,
  // numbered 9, and puts its name in `name`; a name in use is passed over for the next one,
  // and once every name holds a trace of an earlier run the oldest is taken again. Any other
  // action closes the trace and deletes the file that was created, wherever the
  // current directory has gone since.
  void TraceFile(std::string& name, std::string_view action);
  // Makes `name`, emptied, the trace: for a program or a test that names its trace itself.
  void TraceInto(std::string_view name);

  // What a run finds of each file it opens only to read or tests, told to a watcher as it
  // goes (a check that lists the inputs of a run): there, absent (the run goes on without
  // it), or missing where the run cannot do without it.
  enum class Finding { kThere, kAbsent, kMissing };
  using FindingWatcher = std::function<void(std::string_view dos_name, Finding finding)>;
  void WatchFindings(FindingWatcher watcher) { watcher_ = std::move(watcher); }
  // For the code that decides a file is needed, and for reads that go around Files.
  void NoteFinding(std::string_view dos_name, Finding finding) {
    if (watcher_) watcher_(dos_name, finding);
  }

  platform::DosPaths& Paths() { return paths_; }
  platform::FileSystem& FileSystem() { return file_system_; }
  // The files and folders that have no DOS name, on the same file system.
  HostFiles Host() { return HostFiles(file_system_); }
  const platform::Clock& Clock() const { return clock_; }
  // The host path of a DOS name; a drive that is not mapped is a refused operation.
  std::filesystem::path HostPath(std::string_view name, const std::string& operation);
  // The same without looking the last component up: what an open tries first.
  std::filesystem::path SpelledHostPath(std::string_view name, const std::string& operation);

 private:
  friend class BoardFile;
  // Writes the five trace lines to the trace's file.
  void AddTraceEntry(std::string_view name, std::string_view mode, std::string_view access,
                     int channel, std::int64_t record_length);
  enum class Existing { kUsed, kRefused };
  BoardFile Open(std::string_view name, FileMode mode, FileAccess access, int channel,
                 std::int64_t record_length, Existing existing = Existing::kUsed);
  // FileExists after its trace entry, which names `channel`.
  bool TestExists(std::string_view name, int channel);
  // Puts out what this program's open files on that file still hold, so that another open of
  // it or a test of its length sees what was written (a length of 0 would delete it).
  // True when one of them has it open.
  bool FlushFilesOn(const std::filesystem::path& host);
  // A handle moved or closed: the open files are kept by number.
  void Moved(int channel, BoardFile* to) { open_[channel] = to; }
  void Forget(int channel, const BoardFile* file);
  void EndOpenAhead();
  // This program has made or removed the file: the folder's listing takes it in, and what was
  // opened ahead before it is not used.
  void NoteChange(const std::filesystem::path& host, bool created);
  void Remove(std::string_view name, bool absent_is_refused);
  // The trace name of a second since midnight, or of a later one counted on past midnight.
  std::string TraceName(long seconds) const;
  // Opens the name as the trace when it is free: no trace in it, no other run holding it.
  // Opens the name as the trace when no other run holds it and, unless `reuse`, it holds no
  // trace (an old one is then emptied).
  enum class TraceTaken { kTaken, kHoldsTrace, kHeld };
  TraceTaken TakeTraceName(const std::string& candidate, bool reuse);
  // From now on `file`, open on `host`, is the trace.
  void UseAsTrace(std::string dos_name, const std::filesystem::path& host,
                  std::unique_ptr<platform::File> file);

  platform::FileSystem& file_system_;
  platform::DosPaths& paths_;
  const platform::Clock& clock_;
  std::string short_name_;
  std::map<int, BoardFile*> open_;  // every open file of this program, by number
  OpenTrace trace_;
  std::filesystem::path trace_host_path_;
  // The file FileExists found and opened to be read, for the open of it that follows.
  struct KeptFile {
    std::filesystem::path host;
    std::unique_ptr<platform::File> file;
  };
  std::optional<KeptFile> kept_;
  std::unique_ptr<OpenedAhead> opened_ahead_;
  FindingWatcher watcher_;
};

}  // namespace toolkit
