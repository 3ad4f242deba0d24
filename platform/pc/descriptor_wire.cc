#include "platform/pc/descriptor_wire.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::pc {

std::unique_ptr<DescriptorWire> DescriptorWire::Adopt(int fd, std::string& error) {
  std::string name = "descriptor " + std::to_string(fd);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) {
    error = name + " is not open";
    return nullptr;
  }
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    error = name + " is not a stream socket";
    return nullptr;
  }
  // The program's own children must not hold the caller's line open after it hangs up.
  ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  // The descriptor's mode is shared with whoever else holds it (a shell that started the
  // program, say): the connection's socket reads and writes never wait anyway, so the mode is
  // left as it was.
  int mode = ::fcntl(fd, F_GETFL);
  StreamConnection connection(FileDescriptor(fd), StreamConnection::Kind::kSharedSocket);
  if (mode >= 0) ::fcntl(fd, F_SETFL, mode);
  error.clear();
  return std::unique_ptr<DescriptorWire>(
      new DescriptorWire(std::move(connection), "fd:" + std::to_string(fd)));
}

}  // namespace platform::pc
