#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_descriptor.h"

namespace platform {
namespace {

std::error_code LastError() { return LastSystemError(); }

class PosixFile : public File {
 public:
  PosixFile(FileDescriptor fd, bool append, std::int64_t size_at_open)
      : fd_(std::move(fd)), append_(append), size_at_open_(size_at_open) {}
  std::int64_t SizeAtOpen() const override { return size_at_open_; }

  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    got = 0;
    while (got < out.size()) {
      std::size_t wanted = out.size() - got;
      ssize_t n = ::pread(fd_.get(), out.data() + got, wanted, offset + std::int64_t(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      got += static_cast<std::size_t>(n);
      // A regular file reads short only at its end: no second call to learn that.
      if (static_cast<std::size_t>(n) < wanted) break;
    }
    return {};
  }

  std::error_code ReadInMemoryAt(std::int64_t offset, std::span<char> out,
                                 std::size_t& got) override {
    got = 0;
    iovec part{out.data(), out.size()};
    ssize_t n = 0;
    do {
      n = ::preadv2(fd_.get(), &part, 1, offset, RWF_NOWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    // Not in memory, or a file system that cannot tell without waiting: nothing read.
    if (errno == EAGAIN || errno == EOPNOTSUPP) return {};
    return LastError();
  }

  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      // An appending file ignores the offset: another program may have added to it since.
      ssize_t n = append_ ? ::write(fd_.get(), data.data() + done, data.size() - done)
                          : ::pwrite(fd_.get(), data.data() + done, data.size() - done,
                                     offset + std::int64_t(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::error_code Size(std::int64_t& size) override {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return LastError();
    size = st.st_size;
    return {};
  }

  std::error_code Sync() override {
    if (::fsync(fd_.get()) != 0) return LastError();
    return {};
  }

  void StartWriteOut(std::int64_t offset, std::int64_t length) override {
    ::sync_file_range(fd_.get(), offset, length, SYNC_FILE_RANGE_WRITE);
  }

  void StartReadIn() override {
    if (size_at_open_ != 0) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_WILLNEED);
  }

  std::error_code Reserve(std::int64_t length) override {
    // posix_fallocate answers with the error itself, not through errno.
    int failed = 0;
    do {
      failed = ::posix_fallocate(fd_.get(), 0, length);
    } while (failed == EINTR);
    if (failed != 0) return {failed, std::generic_category()};
    return {};
  }

  std::error_code Resize(std::int64_t length) override {
    while (::ftruncate(fd_.get(), length) != 0) {
      if (errno != EINTR) return LastError();
    }
    return {};
  }

  std::error_code MapToWrite(std::int64_t length,
                             std::unique_ptr<SharedMapping>& mapping) override {
    return SharedMapping::Map(fd_.get(), static_cast<std::size_t>(length), mapping);
  }

  std::error_code Name(const std::filesystem::path& path) override {
    if (::linkat(fd_.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return {};
    // A system that lets only the privileged link a descriptor itself links its name in /proc.
    if (errno != ENOENT && errno != EPERM) return LastError();
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, by_descriptor.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return LastError();
    }
    return {};
  }

 private:
  FileDescriptor fd_;
  bool append_;
  std::int64_t size_at_open_;
};

// Renames of a name being locked are rare; a name that keeps changing under the open is
// reported as held by another run.
constexpr int kExclusiveOpenAttempts = 8;

// True while the open file still has the name: not removed, and the name's file is this one.
bool StillNamed(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

std::error_code KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return std::make_error_code(std::errc::is_a_directory);
  if (S_ISFIFO(mode)) return NotAFile::kFifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return NotAFile::kDevice;
  if (S_ISSOCK(mode)) return NotAFile::kSocket;
  return NotAFile::kOther;
}

class NotAFileCategoryImpl : public std::error_category {
 public:
  const char* name() const noexcept override { return "not a file"; }
  std::string message(int reason) const override {
    switch (static_cast<NotAFile>(reason)) {
      case NotAFile::kFifo:
        return "it is a FIFO (named pipe), not a regular file";
      case NotAFile::kDevice:
        return "it is a device, not a regular file";
      case NotAFile::kSocket:
        return "it is a socket, not a regular file";
      case NotAFile::kLink:
        return "a symbolic link stands there, not a regular file";
      case NotAFile::kOther:
        break;
    }
    return "it is not a regular file";
  }
};

}  // namespace

const std::error_category& NotAFileCategory() {
  static const NotAFileCategoryImpl category;
  return category;
}

std::error_code make_error_code(NotAFile reason) {
  return {static_cast<int>(reason), NotAFileCategory()};
}

std::unique_ptr<File> RealFileSystem::Open(const std::filesystem::path& path,
                                           const OpenOptions& options, std::error_code& error) {
  if (options.unnamed) return OpenUnnamed(path, error);
  return OpenAttempt(path, options, error, kExclusiveOpenAttempts);
}

std::unique_ptr<File> RealFileSystem::OpenUnnamed(const std::filesystem::path& folder,
                                                  std::error_code& error) {
  FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    error = LastError();
    // A system older than such files opens the folder itself, which cannot be written.
    if (error == std::errc::is_a_directory) {
      error = std::make_error_code(std::errc::operation_not_supported);
    }
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixFile>(std::move(fd), /*append=*/false, 0);
}

std::unique_ptr<File> RealFileSystem::OpenAttempt(const std::filesystem::path& path,
                                                  const OpenOptions& options,
                                                  std::error_code& error, int attempts_left) {
  int flags = O_CLOEXEC | O_NONBLOCK;
  switch (options.access) {
    case Access::kRead:
      flags |= O_RDONLY;
      break;
    case Access::kWrite:
      flags |= O_WRONLY;
      break;
    case Access::kReadWrite:
      flags |= O_RDWR;
      break;
  }
  if (options.create) flags |= O_CREAT;
  if (options.create && options.must_be_new) flags |= O_EXCL;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.append) flags |= O_APPEND;
  // An exclusive open empties the file only once it holds the lock, so that a second program
  // that is refused does not wipe the first one's file on its way out.
  if (options.truncate && !options.exclusive) flags |= O_TRUNC;
  FileDescriptor fd(::open(path.c_str(), flags, 0666));
  if (!fd.valid()) {
    error = LastError();
    if (options.no_follow && error == std::errc::too_many_symbolic_link_levels) {
      error = NotAFile::kLink;
      return nullptr;
    }
    // A FIFO without a reader, a socket or a device without a driver refuses a non-blocking
    // open with ENXIO: say what the name is instead.
    struct stat st {};
    if (error == std::errc::no_such_device_or_address && ::stat(path.c_str(), &st) == 0 &&
        !S_ISREG(st.st_mode)) {
      error = KindOf(st.st_mode);
    }
    return nullptr;
  }
  struct stat st {};
  // A file the open made new is a regular one of no bytes: nothing to ask.
  if (options.create && options.must_be_new) {
    st.st_mode = S_IFREG;
  } else if (::fstat(fd.get(), &st) != 0) {
    error = LastError();
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = KindOf(st.st_mode);
    return nullptr;
  }
  if (options.exclusive) BetweenOpenAndLock(path);
  if (options.exclusive && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = LastError();
    return nullptr;
  }
  // The lock is on the file the name held at the open: when another program renamed that file
  // away before the lock was taken (a finished copy moved over its target), it is let go and
  // the open is made again on what the name holds now.
  if (options.exclusive && !StillNamed(fd.get(), path)) {
    fd = FileDescriptor();
    if (attempts_left > 1) return OpenAttempt(path, options, error, attempts_left - 1);
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
    return nullptr;
  }
  if (options.truncate && options.exclusive && ::ftruncate(fd.get(), 0) != 0) {
    error = LastError();
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixFile>(std::move(fd), options.append, std::int64_t(st.st_size));
}

std::filesystem::path WholePath(const std::filesystem::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ignored;
  std::filesystem::path whole = std::filesystem::absolute(path, ignored);
  return whole.empty() ? path : whole;
}

std::error_code CurrentDirectory(std::filesystem::path& directory) {
  std::error_code error;
  directory = std::filesystem::current_path(error);
  return error;
}

std::error_code ReadWholeFile(FileSystem& file_system, const std::filesystem::path& path,
                              std::string& bytes) {
  std::error_code error;
  auto file = file_system.Open(path, {.access = Access::kRead}, error);
  if (!file) return error;
  std::int64_t size = 0;
  if ((error = file->Size(size))) return error;
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if ((error = file->ReadAt(0, bytes, got))) return error;
  bytes.resize(got);
  return {};
}

std::error_code RealFileSystem::Measure(const std::filesystem::path& path, std::int64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return KindOf(st.st_mode);
  size = st.st_size;
  return {};
}

std::error_code RealFileSystem::LastChanged(const std::filesystem::path& path,
                                            std::int64_t& nanoseconds) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return LastError();
  nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return {};
}

std::error_code RealFileSystem::Remove(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return {};
}

std::error_code RealFileSystem::Rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to, bool replace) {
  unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0) return LastError();
  return {};
}

std::error_code RealFileSystem::CreateFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  std::error_code error = LastError();
  struct stat st {};
  if (error == std::errc::file_exists && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {};
  }
  return error;
}

std::error_code RealFileSystem::ListFolder(const std::filesystem::path& path,
                                           std::vector<std::string>& names) {
  names.clear();
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return LastError();
  errno = 0;
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  std::error_code error = errno != 0 ? LastError() : std::error_code();
  ::closedir(folder);
  return error;
}

std::error_code RealFileSystem::SyncFolder(const std::filesystem::path& path) {
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return LastError();
  if (::fsync(folder.get()) != 0) return LastError();
  return {};
}

std::error_code RealFileSystem::SyncFileSystem(const std::filesystem::path& folder) {
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return LastError();
  if (::syncfs(opened.get()) != 0) return LastError();
  return {};
}
}  // namespace platform
