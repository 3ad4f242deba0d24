/*
 * Closes an owned descriptor at most once, and adds O_NONBLOCK while keeping the other status
 * flags.
 */
#include "platform/pc/file_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform::pc {

void FileDescriptor::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace platform::pc
