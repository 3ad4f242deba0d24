#include "tests/tcp_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace testing_support {

namespace {

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

TcpCaller::TcpCaller(std::uint16_t port, int receive_buffer, const char* from)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (receive_buffer > 0) {
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  if (from != nullptr) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      socket_.Reset();
      return;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    socket_.Reset();
  }
}

TcpCaller::TcpCaller(platform::FileDescriptor socket) : socket_(std::move(socket)) {}

bool TcpCaller::Type(std::string_view bytes, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty() && socket_.valid()) {
    ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd room{socket_.get(), POLLOUT, 0};
    if (::poll(&room, 1, MillisecondsLeft(deadline)) != 1) return false;
  }
  return bytes.empty();
}

bool TcpCaller::Flood(std::string_view bytes, std::size_t total, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (std::size_t sent = 0; sent < total && socket_.valid();) {
    ssize_t n = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd room{socket_.get(), POLLOUT, 0};
    ::poll(&room, 1, 50);
    if ((room.revents & (POLLERR | POLLHUP)) != 0) return true;
  }
  return false;
}

bool TcpCaller::ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline) {
  if (ended_ || !socket_.valid()) return false;
  pollfd ready{socket_.get(), POLLIN, 0};
  if (::poll(&ready, 1, MillisecondsLeft(deadline)) != 1) return false;
  char buffer[4096];
  ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(got));
  received_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

void TcpCaller::TakeWaiting() {
  std::string ignored;
  while (ReadSome(ignored, std::chrono::steady_clock::now())) {
  }
}

bool TcpCaller::WaitToReceive(std::string_view wanted, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string ignored;
  while (received_.find(wanted) == std::string::npos) {
    if (!ReadSome(ignored, deadline) && (ended_ || std::chrono::steady_clock::now() >= deadline)) {
      return received_.find(wanted) != std::string::npos;
    }
  }
  return true;
}

std::string TcpCaller::Read(std::size_t count, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  // One pass takes up to 4096 bytes, so the result can exceed count: with count 10 and 25 bytes
  // waiting, all 25 can come back.
  while (got.size() < count && ReadSome(got, deadline)) {
  }
  return got;
}

std::string TcpCaller::ReadUntil(std::string_view wanted, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (got.find(wanted) == std::string::npos && ReadSome(got, deadline)) {
  }
  return got;
}

std::string TcpCaller::ReadToEnd(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string got;
  while (ReadSome(got, deadline)) {
  }
  return got;
}

bool TcpCaller::HungUp(std::chrono::milliseconds limit) {
  // What arrives meanwhile is dropped. A timeout leaves ended_ false, so silence alone doesn't
  // count as hanging up.
  ReadToEnd(limit);
  return ended_;
}

TcpListener::TcpListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
  // reports.
  if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_.get(), 4) != 0 ||
      ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    socket_.Reset();
    return;
  }
  port_ = ntohs(address.sin_port);
}

bool TcpListener::Called(std::chrono::milliseconds limit) {
  pollfd calling{socket_.get(), POLLIN, 0};
  return ::poll(&calling, 1, static_cast<int>(limit.count())) == 1;
}

TcpCaller TcpListener::Answer(std::chrono::milliseconds limit) {
  // accept4 on this blocking socket has no time limit of its own, so poll looks for a waiting call
  // first.
  if (!Called(limit)) return TcpCaller(platform::FileDescriptor());
  return TcpCaller(
      platform::FileDescriptor(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
}

}  // namespace testing_support
