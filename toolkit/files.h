// The file access layer: files open on numbered channels, the traced open, the existence
// test and the open-trace file.
//
// Lines read from text files end at CR (an LF right after it goes with it); a stray LF stays
// in the line, and so does a CR right after such LFs; NUL bytes are dropped and code 26 ends
// the text. Reads go through a read-ahead block and writes through a write-behind block, both
// put out before the channel is read elsewhere, closed or its length asked for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace toolkit {

inline constexpr int kTraceChannel = 9;

class Channel;
class OpenedAhead;

class Files {
 public:
  Files(platform::FileSystem& file_system, platform::DosPaths& paths, const platform::Clock& clock,
        std::string short_name);
  ~Files();
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  // Writes the five trace lines of an open to channel 9 and puts them on the disk.
  void Trace(std::string_view name, std::string_view mode, std::string_view access, int channel,
             std::int64_t record_length);
  // Writes the five trace lines to channel 9, then opens as OpenDirect does.
  void OpenFile(std::string_view name, std::string_view mode, std::string_view access, int channel,
                std::int64_t record_length);
  // Opens without a trace entry. Mode "INPUT", "OUTPUT", "APPEND", "BINARY" or "RANDOM"
  // (exactly); any other mode opens nothing. "OUTPUT", "APPEND" and a "BINARY" or "RANDOM"
  // open that may write create an absent file; one with access "READ" reads it as empty and
  // leaves it absent. "INPUT" refuses an absent file.
  void OpenDirect(std::string_view name, std::string_view mode, std::string_view access,
                  int channel, std::int64_t record_length);
  void Close(int channel);
  void CloseAll();
  bool IsOpen(int channel) const;
  int LowestFreeChannel() const;

  // Text channels.
  bool AtEnd(int channel);
  std::string ReadLine(int channel);  // the empty text at the end
  void WriteLine(int channel, std::string_view text);
  void WriteText(int channel, std::string_view text);

  // Binary channels: the position is the 1-based number of the next byte.
  std::string ReadBytes(int channel, std::size_t count);  // short reads filled with blanks
  void WriteBytes(int channel, std::string_view bytes);
  void Seek(int channel, std::int64_t position);
  std::int64_t Position(int channel);
  // The channel's place: the number of the last byte read or written, one less than the
  // position (0 before any byte).
  std::int64_t Place(int channel);

  // Random channels: record n (from 1) lies at (n - 1) times the record length.
  std::string GetRecord(int channel, std::int64_t number);  // beyond the end: blanks
  void PutRecord(int channel, std::int64_t number, std::string_view record);
  std::int64_t RecordLength(int channel);

  std::int64_t Length(int channel);
  // Puts out what a channel holds in its write-behind block.
  void Flush(int channel);
  // Puts what the channel holds on the disk: its write-behind block, then the system's.
  void SyncToDisk(int channel);
  // Gives the file `from` the name `to` in one step, replacing a file of that name, and puts
  // the change on the disk.
  void Rename(std::string_view from, std::string_view to);
  // From now on every read of the channel goes to the file and every write reaches it at
  // once: for files that other programs change while we hold them (the control file).
  void SetUncached(int channel);
  // From now on what the channel writes is sent on to the disk as it goes, so that the
  // SyncToDisk that ends it waits for little: for a big file that must reach the disk whole.
  void WriteOutEarly(int channel);

  // Deletes a file by name; the file must exist.
  void Delete(std::string_view name);
  // True for a file that exists with a length above zero; a file of length zero is deleted.
  bool FileExists(std::string_view name);
  // FileExists and, when it is true, OpenFile: the same answer, files and trace entries as the
  // two one after the other, with the entries put in the trace's file in one write, after the
  // system was asked to open the file instead of before. For the scans of many files.
  bool OpenIfExists(std::string_view name, std::string_view mode, std::string_view access,
                    int channel, std::int64_t record_length);
  // The scan that follows tests these names one after another (FileExists, OpenIfExists): on
  // a file system that allows it they are opened ahead, to be read, by a thread of its own.
  // The empty list ends it.
  void OpenAhead(const std::vector<std::string>& names);

  // With an action holding "OPEN": creates a fresh trace file in the current directory on
  // channel 9 and puts its name in `name`; a name in use is passed over for the next one. Any other
  // action closes channel 9 and deletes the file that was created, wherever the current directory
  // has gone since.
  void TraceFile(std::string& name, std::string_view action);

  platform::DosPaths& Paths() { return paths_; }
  platform::FileSystem& FileSystem() { return file_system_; }
  const platform::Clock& Clock() const { return clock_; }
  // The host path of a DOS name; a drive that is not mapped is a refused operation.
  std::filesystem::path HostPath(std::string_view name, const std::string& operation);
  // The same without looking the last component up: what an open tries first.
  std::filesystem::path SpelledHostPath(std::string_view name, const std::string& operation);

 private:
  // Writes the five trace lines to channel 9, to go to its file with the next flush.
  void AddTraceEntry(std::string_view name, std::string_view mode, std::string_view access,
                     int channel, std::int64_t record_length);
  // FileExists after its trace entry, which names `channel`.
  bool TestExists(std::string_view name, int channel);
  // The open channel of that number; a channel that is not open is a refused operation.
  Channel& OpenChannel(int channel);
  // Puts out what this program's channels on that file still hold, so that another open of
  // it or a test of its length sees what was written (a length of 0 would delete it).
  // True when one of them has it open.
  bool FlushChannelsOn(const std::filesystem::path& host);
  // The trace name of a second since midnight, or of a later one counted on past midnight.
  std::string TraceName(long seconds) const;
  // Opens the name on channel 9 when it is free: no trace in it, no other run holding it.
  bool TakeTraceName(const std::string& candidate);

  platform::FileSystem& file_system_;
  platform::DosPaths& paths_;
  const platform::Clock& clock_;
  std::string short_name_;
  std::map<int, std::unique_ptr<Channel>> channels_;
  std::filesystem::path trace_host_path_;
  // The file FileExists found and opened to be read, for the open of it that follows.
  struct KeptFile {
    std::filesystem::path host;
    std::unique_ptr<platform::File> file;
  };
  std::optional<KeptFile> kept_;
  std::unique_ptr<OpenedAhead> opened_ahead_;
};

}  // namespace toolkit
