/*
 * Closes held descriptors and reports failed system calls as std::error_code values.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void FileDescriptor::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code LastSystemError() { return {errno, std::generic_category()}; }

std::error_code SetNonBlocking(int fd) {
  // The current flags are read first because F_SETFL replaces the whole set.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return LastSystemError();
  return {};
}

}  // namespace platform
