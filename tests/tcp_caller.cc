/*
 * Blocking IPv4 sockets on the loopback address serve both ends of a test connection. The reading
 * calls turn their limit into one deadline and loop over ReadSome, which waits with poll before it
 * receives. An invalid descriptor marks a failed connection or a timed-out answer, while ended_
 * tells a finished stream from a mere timeout.
 */
#include "tests/tcp_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace testing_support {

TcpCaller::TcpCaller(std::uint16_t port, int receive_buffer)
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Set before connect, because TCP settles the window scale during the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    socket_.Reset();
  }
}

void TcpCaller::Type(std::string_view bytes) {
  while (!bytes.empty() && socket_.valid()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
    // SIGPIPE, which would by default end the test process. send may take only part of the bytes,
    // so the loop goes on with the rest.
    ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

bool TcpCaller::ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline) {
  if (ended_ || !socket_.valid()) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Zero milliseconds left still polls once, so bytes already waiting are taken.
  if (left.count() < 0) return false;
  pollfd ready{socket_.get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
  char buffer[4096];
  ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, 0);
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  into.append(buffer, static_cast<std::size_t>(got));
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
