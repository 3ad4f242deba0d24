// The host file system as the programs see it: move-only file handles and a small interface
// with one real implementation and a forwarding wrapper that tests use to inject faults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/shared_mapping.h"

namespace platform {

class File {
 public:
  virtual ~File() = default;
  // Reads up to out.size() bytes at offset; `got` receives the count (short only at the end).
  virtual std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) = 0;
  // The same, of the bytes that are in memory already: `got` stops short where a read would
  // wait on the disk, and nothing of the rest is asked for. For a reader that takes files in
  // ahead of their use, which must not stand in the disk's queue before the one who uses them.
  virtual std::error_code ReadInMemoryAt(std::int64_t offset, std::span<char> out,
                                         std::size_t& got) {
    return ReadAt(offset, out, got);
  }
  virtual std::error_code WriteAt(std::int64_t offset, std::span<const char> data) = 0;
  virtual std::error_code Size(std::int64_t& size) = 0;
  // Puts what was written on the disk before it returns (fsync).
  virtual std::error_code Sync() = 0;
  // Asks the system to start writing those bytes to the disk and returns at once, so that a
  // Sync later waits only for what is left. Only a hint: its failures show at the Sync.
  virtual void StartWriteOut(std::int64_t /*offset*/, std::int64_t /*length*/) {}
  // Asks the system to start reading the whole file into memory and returns at once, so that
  // the reads later find it there instead of each waiting on the disk in turn. Only a hint.
  virtual void StartReadIn() {}
  // The length the file had when it was opened, without asking the system again; -1 when
  // not known.
  virtual std::int64_t SizeAtOpen() const { return -1; }
  // Makes the file at least `length` bytes long, the new bytes zero and their room on the
  // disk taken now: a full disk is told here, never later while a mapping's bytes go out.
  virtual std::error_code Reserve(std::int64_t /*length*/) { return NotSupported(); }
  // Cuts the file to `length` bytes (or makes it that long with zero bytes).
  virtual std::error_code Resize(std::int64_t /*length*/) { return NotSupported(); }
  // The file's first `length` bytes mapped to be written; the file must be open to read and
  // write and at least that long. Refused where files cannot be mapped (the caller then
  // writes with WriteAt).
  virtual std::error_code MapToWrite(std::int64_t /*length*/,
                                     std::unique_ptr<SharedMapping>& /*mapping*/) {
    return NotSupported();
  }
  // Gives a file opened without a name (OpenOptions::unnamed) the name `path`, whole as it is
  // written, in one step. Whatever stands at `path` (a file, a link) stays and the answer is
  // errc::file_exists.
  virtual std::error_code Name(const std::filesystem::path& /*path*/) { return NotSupported(); }

 protected:
  static std::error_code NotSupported() {
    return std::make_error_code(std::errc::operation_not_supported);
  }
};

enum class Access { kRead, kWrite, kReadWrite };

// Why a name that exists was not opened as a file: only regular files are read or written, so
// that a FIFO or a device put where a board file belongs cannot stop a run. A directory is
// std::errc::is_a_directory.
enum class NotAFile { kFifo = 1, kDevice, kSocket, kOther, kLink };
const std::error_category& NotAFileCategory();
std::error_code make_error_code(NotAFile reason);

struct OpenOptions {
  Access access = Access::kRead;
  bool create = false;       // make an absent file, length 0
  bool truncate = false;     // empty an existing file
  bool exclusive = false;    // no other program of ours may hold it at the same time
  bool append = false;       // every write goes to the end, as the file is then, in one call
  bool must_be_new = false;  // with create: a file that exists already is errc::file_exists
  // A symbolic link in place of the file is refused (NotAFile::kLink) instead of followed:
  // for the files a command makes for itself beside other programs' files.
  bool no_follow = false;
  // `path` is a folder: the file is made in it without a name, to be read and written, and is
  // given one by File::Name once it is whole; until then no other program can see it, and it
  // goes when closed. A file system that makes no such files answers
  // errc::operation_not_supported.
  bool unnamed = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::filesystem::path& path, const OpenOptions& options,
                                     std::error_code& error) = 0;
  virtual std::error_code Remove(const std::filesystem::path& path) = 0;
  // The length of a regular file, without opening it; anything else is refused as Open does.
  virtual std::error_code Measure(const std::filesystem::path& path, std::int64_t& size) = 0;
  // When the file's bytes were last changed, in nanoseconds of the system's clock.
  virtual std::error_code LastChanged(const std::filesystem::path& path,
                                      std::int64_t& nanoseconds) = 0;
  // Gives `from` the name `to` in one step. Without `replace` an existing `to` stays and the
  // answer is errc::file_exists.
  virtual std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                 bool replace) = 0;
  // Makes the folder; one that exists already is no error.
  virtual std::error_code CreateFolder(const std::filesystem::path& path) = 0;
  // The names in a folder, without "." and "..", in no particular order.
  virtual std::error_code ListFolder(const std::filesystem::path& path,
                                     std::vector<std::string>& names) = 0;
  // Puts the folder's entries (names made, renamed, removed) on the disk.
  virtual std::error_code SyncFolder(const std::filesystem::path& path) = 0;
  // Puts everything written to the file system that holds the folder on the disk, files and
  // folders alike: one call for a run that wrote many files.
  virtual std::error_code SyncFileSystem(const std::filesystem::path& folder) = 0;
  // Whether Open may be called from several threads at once.
  virtual bool OpensFromAnyThread() const { return false; }
};

// The path from the root: a relative one is taken from the process's current directory, and
// stays as it is when that cannot be learnt.
std::filesystem::path WholePath(const std::filesystem::path& path);

// The process's current directory.
std::error_code CurrentDirectory(std::filesystem::path& directory);

// The whole of a file, read through the file system.
std::error_code ReadWholeFile(FileSystem& file_system, const std::filesystem::path& path,
                              std::string& bytes);

// POSIX files: shared opens take no locks; an exclusive open takes an advisory lock. The open
// never waits (a FIFO without a writer would hold it forever) and anything but a regular file
// is refused.
class RealFileSystem : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::filesystem::path& path, const OpenOptions& options,
                             std::error_code& error) override;
  std::error_code Remove(const std::filesystem::path& path) override;
  std::error_code Measure(const std::filesystem::path& path, std::int64_t& size) override;
  std::error_code LastChanged(const std::filesystem::path& path,
                              std::int64_t& nanoseconds) override;
  std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace) override;
  std::error_code CreateFolder(const std::filesystem::path& path) override;
  std::error_code ListFolder(const std::filesystem::path& path,
                             std::vector<std::string>& names) override;
  std::error_code SyncFolder(const std::filesystem::path& path) override;
  std::error_code SyncFileSystem(const std::filesystem::path& folder) override;
  bool OpensFromAnyThread() const override { return true; }

 protected:
  // Runs in an exclusive open after the name is opened and before the file is locked: tests
  // act there as another program would.
  virtual void BetweenOpenAndLock(const std::filesystem::path& /*path*/) {}

 private:
  std::unique_ptr<File> OpenAttempt(const std::filesystem::path& path, const OpenOptions& options,
                                    std::error_code& error, int attempts_left);
  std::unique_ptr<File> OpenUnnamed(const std::filesystem::path& folder, std::error_code& error);
};

// Forwards every call to another file, which it owns; tests override what they need to break
// or watch.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
  // ReadInMemoryAt stays File's own, through ReadAt, so that a test's read faults reach it.
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    return target_->ReadAt(offset, out, got);
  }
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    return target_->WriteAt(offset, data);
  }
  std::error_code Size(std::int64_t& size) override { return target_->Size(size); }
  std::error_code Sync() override { return target_->Sync(); }
  void StartWriteOut(std::int64_t offset, std::int64_t length) override {
    target_->StartWriteOut(offset, length);
  }
  void StartReadIn() override { target_->StartReadIn(); }
  std::int64_t SizeAtOpen() const override { return target_->SizeAtOpen(); }
  std::error_code Reserve(std::int64_t length) override { return target_->Reserve(length); }
  std::error_code Resize(std::int64_t length) override { return target_->Resize(length); }
  std::error_code MapToWrite(std::int64_t length,
                             std::unique_ptr<SharedMapping>& mapping) override {
    return target_->MapToWrite(length, mapping);
  }
  std::error_code Name(const std::filesystem::path& path) override { return target_->Name(path); }

 protected:
  std::unique_ptr<File> target_;
};

// Forwards every call to another file system; tests override what they need to break.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  std::unique_ptr<File> Open(const std::filesystem::path& path, const OpenOptions& options,
                             std::error_code& error) override {
    return target_.Open(path, options, error);
  }
  std::error_code Remove(const std::filesystem::path& path) override {
    return target_.Remove(path);
  }
  std::error_code Measure(const std::filesystem::path& path, std::int64_t& size) override {
    return target_.Measure(path, size);
  }
  std::error_code LastChanged(const std::filesystem::path& path,
                              std::int64_t& nanoseconds) override {
    return target_.LastChanged(path, nanoseconds);
  }
  std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace) override {
    return target_.Rename(from, to, replace);
  }
  std::error_code CreateFolder(const std::filesystem::path& path) override {
    return target_.CreateFolder(path);
  }
  std::error_code ListFolder(const std::filesystem::path& path,
                             std::vector<std::string>& names) override {
    return target_.ListFolder(path, names);
  }
  std::error_code SyncFolder(const std::filesystem::path& path) override {
    return target_.SyncFolder(path);
  }
  std::error_code SyncFileSystem(const std::filesystem::path& folder) override {
    return target_.SyncFileSystem(folder);
  }

 protected:
  FileSystem& target_;
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::NotAFile> : std::true_type {};
