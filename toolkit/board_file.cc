#include "toolkit/board_file.h"

#include <algorithm>
#include <span>

#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace toolkit {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kWriteBlock = 256 * 1024;
// A file written out early is handed to the disk in steps of this many bytes.
constexpr std::int64_t kWriteOutStep = 4 * 1024 * 1024;

struct ModeName {
  FileMode mode;
  std::string_view word;
};
constexpr ModeName kModeWords[] = {{FileMode::kInput, "INPUT"},
                                   {FileMode::kOutput, "OUTPUT"},
                                   {FileMode::kAppend, "APPEND"},
                                   {FileMode::kBinary, "BINARY"},
                                   {FileMode::kRandom, "RANDOM"}};
struct AccessName {
  FileAccess access;
  std::string_view word;
};
constexpr AccessName kAccessWords[] = {{FileAccess::kRead, "READ"},
                                       {FileAccess::kWrite, "WRITE"},
                                       {FileAccess::kReadWrite, "READ WRITE"},
                                       {FileAccess::kNotStated, ""}};

}  // namespace

std::string_view ModeWord(FileMode mode) {
  for (const auto& [each, word] : kModeWords) {
    if (each == mode) return word;
  }
  return {};
}

std::string_view AccessWord(FileAccess access) {
  for (const auto& [each, word] : kAccessWords) {
    if (each == access) return word;
  }
  return {};
}

std::optional<FileMode> ModeOfWord(std::string_view word) {
  for (const auto& [mode, each] : kModeWords) {
    if (each == word) return mode;
  }
  return std::nullopt;
}

std::optional<FileAccess> AccessOfWord(std::string_view word) {
  for (const auto& [access, each] : kAccessWords) {
    if (each == word) return access;
  }
  return std::nullopt;
}

BoardFile::BoardFile(Files& files, Opened opened)
    : files_(&files),
      open_(true),
      dos_name_(std::move(opened.dos_name)),
      host_path_(std::move(opened.host_path)),
      mode_(opened.mode),
      channel_(opened.channel),
      file_(std::move(opened.file)),
      record_length_(opened.record_length),
      can_read_(opened.can_read),
      can_write_(opened.can_write) {}

BoardFile::BoardFile(BoardFile&& other) noexcept { TakeFrom(other); }

BoardFile& BoardFile::operator=(BoardFile&& other) noexcept {
  if (this != &other) {
    Release();
    TakeFrom(other);
  }
  return *this;
}

BoardFile::~BoardFile() { Release(); }

void BoardFile::TakeFrom(BoardFile& other) noexcept {
  files_ = std::exchange(other.files_, nullptr);
  open_ = std::exchange(other.open_, false);
  dos_name_ = std::move(other.dos_name_);
  host_path_ = std::move(other.host_path_);
  mode_ = other.mode_;
  channel_ = other.channel_;
  file_ = std::move(other.file_);
  record_length_ = other.record_length_;
  can_read_ = other.can_read_;
  can_write_ = other.can_write_;
  uncached_ = other.uncached_;
  shared_ = other.shared_;
  write_out_early_ = other.write_out_early_;
  position_ = other.position_;
  written_out_to_ = other.written_out_to_;
  read_ = std::move(other.read_);
  read_capacity_ = std::exchange(other.read_capacity_, 0);
  read_size_ = std::exchange(other.read_size_, 0);
  read_start_ = other.read_start_;
  read_at_end_ = other.read_at_end_;
  write_ = std::move(other.write_);
  other.write_.clear();
  write_start_ = other.write_start_;
  if (open_ && files_) files_->Moved(channel_, this);
}

void BoardFile::Release() {
  if (!open_) return;
  try {
    FlushWrites();
  } catch (const FileError&) {
    // Going without Close: the run is ending on an error of its own, already reported.
  }
  if (files_) files_->Forget(channel_, this);
  files_ = nullptr;
  open_ = false;
  file_.reset();
  write_.clear();
}

void BoardFile::Close() {
  if (!open_) return;
  // Forgotten first: a write that fails now still leaves the file closed.
  if (files_) files_->Forget(channel_, this);
  files_ = nullptr;
  open_ = false;
  std::string pending = std::move(write_);
  write_.clear();
  if (!pending.empty()) {
    std::error_code error = file_->WriteAt(write_start_, pending);
    file_.reset();
    if (error) Fail("write", error.message());
  }
  file_.reset();
}

void BoardFile::Fail(const std::string& operation, const std::string& reason) const {
  throw FileError::Refused(operation, dos_name_, host_path_, reason);
}

void BoardFile::RequireOpen(const char* operation) const {
  if (!open_) throw FileError(std::string("cannot ") + operation + ": the file is not open");
}

std::string_view BoardFile::Window(std::int64_t offset, std::size_t wanted) {
  RequireOpen("read");
  if (!can_read_) Fail("read", "the file is open for writing only");
  FlushWrites();
  std::int64_t end = read_start_ + std::int64_t(read_size_);
  bool inside = offset >= read_start_ && offset <= end;
  bool enough = !uncached_ && inside && (offset + std::int64_t(wanted) <= end || read_at_end_);
  if (!enough) Fill(offset, wanted);
  return std::string_view(read_.get(), read_size_)
      .substr(static_cast<std::size_t>(offset - read_start_));
}

std::string BoardFile::ReadAt(std::int64_t offset, std::size_t count) {
  std::string_view part = Window(offset, count);
  return std::string(part.substr(0, count));
}

void BoardFile::WriteAt(std::int64_t offset, std::string_view data) {
  RequireOpen("write");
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

void BoardFile::FlushWrites() {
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

// Reads the block from `offset`. A file only read is as long as it was when opened: the block
// is no longer than what is left of it, and its end is known without another read.
void BoardFile::Fill(std::int64_t offset, std::size_t wanted) {
  std::size_t block = uncached_ ? wanted : std::max(kReadBlock, wanted);
  std::int64_t known = -1;
  if (!can_write_ && !uncached_) {
    known = Length();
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

bool BoardFile::AtEnd() {
  std::string_view next = Window(position_);
  return next.empty() || next[0] == '\x1a';
}

std::string BoardFile::ReadLine() {
  std::string line;
  bool after_stray_lf = false;
  for (;;) {
    std::string_view block = Window(position_);
    if (block.empty()) return line;
    std::size_t i = 0;
    for (; i < block.size(); ++i) {
      char byte = block[i];
      if (byte == '\x1a') {
        position_ += std::int64_t(i);
        return line;  // code 26 ends the text and stays unread
      }
      if (byte == '\r') {
        if (after_stray_lf) {
          line.push_back(byte);
          after_stray_lf = false;
          continue;
        }
        position_ += std::int64_t(i) + 1;
        std::string_view next = Window(position_);
        if (!next.empty() && next[0] == '\n') ++position_;
        return line;
      }
      if (byte == '\0') continue;
      line.push_back(byte);
      after_stray_lf = byte == '\n';
    }
    position_ += std::int64_t(i);
  }
}

void BoardFile::WriteText(std::string_view text) {
  WriteAt(position_, text);
  position_ += std::int64_t(text.size());
}

void BoardFile::WriteLine(std::string_view text) {
  WriteText(text);
  WriteText("\r\n");
}

std::string BoardFile::ReadBytes(std::size_t count) {
  std::string bytes = ReadAt(position_, count);
  bytes.resize(count, ' ');
  position_ += std::int64_t(count);
  return bytes;
}

void BoardFile::WriteBytes(std::string_view bytes) { WriteText(bytes); }

void BoardFile::Seek(std::int64_t position) {
  RequireOpen("seek in");
  if (position < 1) Fail("seek in", "position " + LongToText(position) + " is before the file");
  position_ = position - 1;
}

std::string BoardFile::GetRecord(std::int64_t number) {
  RequireOpen("read");
  if (number < 1) Fail("read", "record number " + LongToText(number) + " is below 1");
  auto length = static_cast<std::size_t>(record_length_);
  std::string record = ReadAt((number - 1) * record_length_, length);
  record.resize(length, ' ');
  return record;
}

void BoardFile::PutRecord(std::int64_t number, std::string_view record) {
  RequireOpen("write");
  if (number < 1) Fail("write", "record number " + LongToText(number) + " is below 1");
  auto length = static_cast<std::size_t>(record_length_);
  if (record.size() == length) {
    WriteAt((number - 1) * record_length_, record);
    return;
  }
  std::string buffer(record.substr(0, length));
  buffer.resize(length, ' ');
  WriteAt((number - 1) * record_length_, buffer);
}

std::int64_t BoardFile::Length() {
  RequireOpen("measure");
  // A file only read, by this open alone, is as long as it was when opened (others that
  // change it under us are not waited for, as a read-ahead block would not either).
  if (!can_write_ && !shared_ && !uncached_ && file_ && file_->SizeAtOpen() >= 0) {
    return file_->SizeAtOpen();
  }
  std::int64_t size = 0;
  if (file_) {
    if (auto error = file_->Size(size)) Fail("measure", error.message());
  }
  if (write_.empty()) return size;
  return std::max(size, write_start_ + std::int64_t(write_.size()));
}

void BoardFile::Flush() {
  RequireOpen("write");
  FlushWrites();
}

void BoardFile::SyncToDisk() {
  RequireOpen("put on the disk");
  FlushWrites();
  if (auto error = file_->Sync()) Fail("put on the disk", error.message());
}

void BoardFile::SetUncached() {
  RequireOpen("read");
  FlushWrites();
  read_size_ = 0;
  read_at_end_ = false;
  uncached_ = true;
}

void BoardFile::WriteOutEarly() {
  RequireOpen("write");
  write_out_early_ = true;
  written_out_to_ = 0;
}

}  // namespace toolkit
