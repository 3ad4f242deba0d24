#include "platform/pc/socket_wire.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::pc {

namespace {

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

std::string Resolve(const std::string& host, const std::string& port, int flags,
                    AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list.head);
  if (status != 0) return "cannot resolve " + host + ":" + port + ": " + gai_strerror(status);
  return {};
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

}  // namespace

bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return true;
}

void StreamConnection::Adopt(FileDescriptor socket) {
  SetNonBlocking(socket.get());
  socket_ = std::move(socket);
  begin_ = end_ = 0;
}

void StreamConnection::Fill() {
  if (begin_ == end_ && socket_.valid()) {
    ssize_t got = ::recv(socket_.get(), buffer_, sizeof buffer_, MSG_DONTWAIT);
    if (got > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      socket_.Reset();  // the caller hung up
    }
  }
}

std::optional<std::uint8_t> StreamConnection::Receive() {
  Fill();
  if (begin_ == end_) return std::nullopt;
  return static_cast<std::uint8_t>(buffer_[begin_++]);
}

bool StreamConnection::Transmit(std::uint8_t byte) {
  if (!socket_.valid()) return true;  // no one on the line: the byte goes nowhere
  char c = static_cast<char>(byte);
  ssize_t sent = ::send(socket_.get(), &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent == 1) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  socket_.Reset();
  return true;
}

std::unique_ptr<TcpListenWire> TcpListenWire::Listen(const std::string& host,
                                                     const std::string& port, std::string& error) {
  AddressList list;
  error = Resolve(host, port, AI_PASSIVE, list);
  if (!error.empty()) return nullptr;
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    FileDescriptor listener(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!listener.valid()) continue;
    int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener.get(), entry->ai_addr, entry->ai_addrlen) != 0 ||
        ::listen(listener.get(), 4) != 0) {
      error = "cannot listen on " + host + ":" + port + ": " + std::strerror(errno);
      continue;
    }
    SetNonBlocking(listener.get());
    std::uint16_t bound = BoundPort(listener.get());
    std::string description = "tcp-listen:" + host + ":" + std::to_string(bound);
    error.clear();
    return std::unique_ptr<TcpListenWire>(
        new TcpListenWire(std::move(listener), bound, std::move(description)));
  }
  if (error.empty()) error = "cannot listen on " + host + ":" + port;
  return nullptr;
}

TcpListenWire::TcpListenWire(FileDescriptor listener, std::uint16_t local_port,
                             std::string description)
    : listener_(std::move(listener)),
      local_port_(local_port),
      description_(std::move(description)) {}

void TcpListenWire::AnswerIfCalled() {
  if (connection_.connected() || !dtr_) return;
  int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) connection_.Adopt(FileDescriptor(fd));
}

void TcpListenWire::WaitForCaller() {
  while (!HasCaller()) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    ::poll(&waiting, 1, -1);
  }
}

std::optional<std::uint8_t> TcpListenWire::Receive() {
  AnswerIfCalled();
  return connection_.Receive();
}

bool TcpListenWire::Transmit(std::uint8_t byte) {
  AnswerIfCalled();
  return connection_.Transmit(byte);
}

ModemLines TcpListenWire::Lines() {
  AnswerIfCalled();
  connection_.Fill();
  ModemLines lines;
  lines.carrier = connection_.connected();
  return lines;
}

void TcpListenWire::SetDtr(bool on) {
  dtr_ = on;
  if (!on) connection_.HangUp();
}

std::unique_ptr<TcpConnectWire> TcpConnectWire::Connect(const std::string& host,
                                                        const std::string& port,
                                                        std::string& error) {
  AddressList list;
  error = Resolve(host, port, 0, list);
  if (!error.empty()) return nullptr;
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    FileDescriptor socket(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!socket.valid()) continue;
    if (::connect(socket.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
      error = "cannot connect to " + host + ":" + port + ": " + std::strerror(errno);
      continue;
    }
    auto wire =
        std::unique_ptr<TcpConnectWire>(new TcpConnectWire("tcp-connect:" + host + ":" + port));
    wire->connection_.Adopt(std::move(socket));
    error.clear();
    return wire;
  }
  if (error.empty()) error = "cannot connect to " + host + ":" + port;
  return nullptr;
}

ModemLines TcpConnectWire::Lines() {
  connection_.Fill();
  ModemLines lines;
  lines.carrier = connection_.connected();
  return lines;
}

void TcpConnectWire::SetDtr(bool on) {
  if (!on) connection_.HangUp();
}

}  // namespace platform::pc
