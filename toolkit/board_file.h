// A board file open for this program: a move-only handle that knows the file's DOS name and
// host path, reads and writes it in the board's ways (text lines, bytes at a position,
// fixed-size records) and closes itself when it goes. Files (files.h) opens them.
//
// Lines read end at CR (an LF right after it goes with it); a stray LF stays in the line, and
// so does a CR right after such LFs; NUL bytes are dropped and code 26 ends the text. Reads go
// through a read-ahead block and writes through a write-behind block, both put out before the
// file is read elsewhere, closed or its length asked for. Every failure is one FileError
// naming the operation, the DOS name and the host path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace toolkit {

// How a file is opened. Each has the word the open trace records.
enum class FileMode {
  kInput,   // text lines read; the file must exist
  kOutput,  // text written; an existing file is emptied, an absent one made
  kAppend,  // text written after the end as it is at each write; an absent file is made
  kBinary,  // bytes read and written at a position
  kRandom,  // records of the record length, numbered from 1
};

// What a binary or random open may do (text modes decide for themselves). kNotStated is the
// empty access word: read and write, as kReadWrite, but traced as the caller gave it.
enum class FileAccess { kRead, kWrite, kReadWrite, kNotStated };

// The words of the open trace: "INPUT", ..., "RANDOM"; "READ", "WRITE", "READ WRITE", "".
std::string_view ModeWord(FileMode mode);
std::string_view AccessWord(FileAccess access);
// The mode of a word matched exactly, upper case, byte for byte; nothing for any other text.
std::optional<FileMode> ModeOfWord(std::string_view word);
std::optional<FileAccess> AccessOfWord(std::string_view word);

class Files;

class BoardFile {
 public:
  BoardFile() = default;  // no file: IsOpen() is false
  BoardFile(BoardFile&& other) noexcept;
  BoardFile& operator=(BoardFile&& other) noexcept;
  BoardFile(const BoardFile&) = delete;
  BoardFile& operator=(const BoardFile&) = delete;
  // Puts out what is still to be written; a failure then is not reported (Close reports it).
  ~BoardFile();

  bool IsOpen() const { return open_; }
  // Puts out what is still to be written and closes; closing a closed handle does nothing.
  void Close();

  const std::string& DosName() const { return dos_name_; }
  // Whole, as messages show it: the current directory may move while the file is open.
  const std::string& HostPath() const { return host_path_; }
  FileMode Mode() const { return mode_; }
  // The number the open trace recorded for this open.
  int Channel() const { return channel_; }

  // Text.
  bool AtEnd();
  std::string ReadLine();  // the empty text at the end
  void WriteLine(std::string_view text);
  void WriteText(std::string_view text);

  // Bytes: the position is the 1-based number of the next byte.
  std::string ReadBytes(std::size_t count);  // short reads filled with blanks
  void WriteBytes(std::string_view bytes);
  void Seek(std::int64_t position);
  std::int64_t Position() const { return position_ + 1; }
  // The number of the last byte read or written, one less than the position (0 before any).
  std::int64_t Place() const { return position_; }

  // Records: record n (from 1) lies at (n - 1) times the record length.
  std::string GetRecord(std::int64_t number);  // beyond the end: blanks
  void PutRecord(std::int64_t number, std::string_view record);
  std::int64_t RecordLength() const { return record_length_; }

  std::int64_t Length();
  // Puts out what the write-behind block holds.
  void Flush();
  // Puts what was written on the disk: the write-behind block, then the system's.
  void SyncToDisk();
  // From now on every read goes to the file and every write reaches it at once: for files
  // that other programs change while we hold them (the control file).
  void SetUncached();
  // From now on what is written is sent on to the disk as it goes, so that the SyncToDisk
  // that ends it waits for little: for a big file that must reach the disk whole.
  void WriteOutEarly();

 private:
  friend class Files;
  struct Opened {
    std::string dos_name, host_path;
    FileMode mode;
    int channel;
    std::unique_ptr<platform::File> file;  // none for an absent file opened only to read
    std::int64_t record_length;
    bool can_read, can_write;
  };
  BoardFile(Files& files, Opened opened);

  [[noreturn]] void Fail(const std::string& operation, const std::string& reason) const;
  void RequireOpen(const char* operation) const;
  // The bytes from `offset` that the read-ahead block holds, at least `wanted` of them unless
  // the file ends first; the empty view at the end.
  std::string_view Window(std::int64_t offset, std::size_t wanted = 1);
  std::string ReadAt(std::int64_t offset, std::size_t count);
  void WriteAt(std::int64_t offset, std::string_view data);
  void FlushWrites();
  void Fill(std::int64_t offset, std::size_t wanted);
  // Another open of this program has the file too: its writes change the length.
  void MarkShared() { shared_ = true; }
  // Takes over everything of `other`, which is left closed, and tells Files where it went.
  void TakeFrom(BoardFile& other) noexcept;
  // The end of the handle: flushes unless `flush` is false, then forgets the file.
  void Release();

  Files* files_ = nullptr;  // none once Files went before the handle
  bool open_ = false;
  std::string dos_name_;
  std::string host_path_;
  FileMode mode_ = FileMode::kInput;
  int channel_ = 0;
  std::unique_ptr<platform::File> file_;
  std::int64_t record_length_ = 0;
  bool can_read_ = false, can_write_ = false;
  bool uncached_ = false;
  bool shared_ = false;
  bool write_out_early_ = false;
  std::int64_t position_ = 0;        // 0-based offset of the next byte
  std::int64_t written_out_to_ = 0;  // the disk was asked for the bytes before this
  std::unique_ptr<char[]> read_;     // never cleared: only its first read_size_ bytes count
  std::size_t read_capacity_ = 0, read_size_ = 0;
  std::int64_t read_start_ = 0;
  bool read_at_end_ = false;
  std::string write_;
  std::int64_t write_start_ = 0;
};

}  // namespace toolkit
