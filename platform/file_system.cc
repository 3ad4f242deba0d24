#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

class PosixFile : public File {
 public:
  PosixFile(int fd, bool append) : fd_(fd), append_(append) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }

  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    got = 0;
    while (got < out.size()) {
      ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, offset + std::int64_t(got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return LastError();
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      // An appending file ignores the offset: another program may have added to it since.
      ssize_t n = append_ ? ::write(fd_, data.data() + done, data.size() - done)
                          : ::pwrite(fd_, data.data() + done, data.size() - done,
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
    if (::fstat(fd_, &st) != 0) return LastError();
    size = st.st_size;
    return {};
  }

  std::error_code Sync() override {
    if (::fsync(fd_) != 0) return LastError();
    return {};
  }

 private:
  int fd_;
  bool append_;
};

}  // namespace

std::unique_ptr<File> RealFileSystem::Open(const std::filesystem::path& path,
                                           const OpenOptions& options, std::error_code& error) {
  int flags = O_CLOEXEC;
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
  if (options.append) flags |= O_APPEND;
  // An exclusive open empties the file only once it holds the lock, so that a second program
  // that is refused does not wipe the first one's file on its way out.
  if (options.truncate && !options.exclusive) flags |= O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = LastError();
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = std::make_error_code(std::errc::is_a_directory);
    return nullptr;
  }
  if (options.exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = LastError();
    ::close(fd);
    return nullptr;
  }
  if (options.truncate && options.exclusive && ::ftruncate(fd, 0) != 0) {
    error = LastError();
    ::close(fd);
    return nullptr;
  }
  error.clear();
  return std::make_unique<PosixFile>(fd, options.append);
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
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  std::error_code error = ::fsync(fd) != 0 ? LastError() : std::error_code();
  ::close(fd);
  return error;
}

class FillingFile : public File {
 public:
  FillingFile(std::unique_ptr<File> inner, FaultyFileSystem& owner)
      : inner_(std::move(inner)), owner_(owner) {}
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    return inner_->ReadAt(offset, out, got);
  }
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    if (owner_.disk_left_ >= 0) {
      auto size = static_cast<std::int64_t>(data.size());
      if (size > owner_.disk_left_) return std::make_error_code(std::errc::no_space_on_device);
      owner_.disk_left_ -= size;
    }
    return inner_->WriteAt(offset, data);
  }
  std::error_code Size(std::int64_t& size) override { return inner_->Size(size); }
  std::error_code Sync() override { return inner_->Sync(); }

 private:
  std::unique_ptr<File> inner_;
  FaultyFileSystem& owner_;
};

std::unique_ptr<File> FaultyFileSystem::Open(const std::filesystem::path& path,
                                             const OpenOptions& options, std::error_code& error) {
  if (!denied_.empty() && path.filename().string().find(denied_) != std::string::npos) {
    error = std::make_error_code(std::errc::permission_denied);
    return nullptr;
  }
  auto file = target_.Open(path, options, error);
  if (!file) return nullptr;
  return std::make_unique<FillingFile>(std::move(file), *this);
}

}  // namespace platform
