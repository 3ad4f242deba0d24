// The one owner of a POSIX file descriptor: files, sockets, terminals and pseudo-terminals all
// hold theirs in one of these, so that every descriptor is closed exactly once.
#pragma once

#include <system_error>
#include <utility>

namespace platform {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset();
  // Gives the descriptor up to a new owner (such as a library that closes it itself).
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The reason of the system call that failed last, as the platform layer reports it.
std::error_code LastSystemError();

// Makes reads and writes on the descriptor return at once instead of waiting.
std::error_code SetNonBlocking(int fd);

}  // namespace platform
