#include "pc/descriptor_wire.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <charconv>

namespace pc {

namespace {

std::optional<int> Count(const platform::DosPaths::Environment& environment, const char* variable) {
  std::optional<std::string> text = environment(variable);
  int value = 0;
  if (!text) return std::nullopt;
  auto [end, failed] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (failed != std::errc() || end != text->data() + text->size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

CallerTerminal CallerTerminalFrom(const platform::DosPaths::Environment& environment) {
  CallerTerminal terminal;
  std::optional<int> columns = Count(environment, kCallerColumnsVariable);
  std::optional<int> rows = Count(environment, kCallerRowsVariable);
  if (columns && rows) terminal.window = WindowSize{*columns, *rows};
  terminal.type = environment(kCallerTerminalVariable).value_or("");
  return terminal;
}

CallerTerminal DescriptorWire::Terminal() const {
  if (std::optional<WindowSize> size = window_.Take()) terminal_.window = size;
  return terminal_;
}

std::unique_ptr<DescriptorWire> DescriptorWire::Adopt(int fd, CallerTerminal terminal,
                                                      const platform::Clock& clock,
                                                      std::error_code& error, int window_fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) {
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return nullptr;
  }
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    error = std::make_error_code(std::errc::not_a_socket);
    return nullptr;
  }
  // The program's own children must not hold the caller's line open after it hangs up.
  ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  // The descriptor's mode is shared with whoever else holds it (a shell that started the
  // program, say): the connection's socket reads and writes never wait anyway, so the mode is
  // left as it was.
  int mode = ::fcntl(fd, F_GETFL);
  StreamConnection connection(platform::FileDescriptor(fd), StreamConnection::Kind::kSharedSocket,
                              clock);
  if (mode >= 0) ::fcntl(fd, F_SETFL, mode);
  WindowReports window;
  if (window_fd >= 0 && ::fcntl(window_fd, F_GETFD) >= 0) {
    ::fcntl(window_fd, F_SETFD, FD_CLOEXEC);
    window = WindowReports(platform::FileDescriptor(window_fd));
  }
  error.clear();
  return std::unique_ptr<DescriptorWire>(new DescriptorWire(
      std::move(connection), "fd:" + std::to_string(fd), std::move(terminal), std::move(window)));
}

}  // namespace pc
