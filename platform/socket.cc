/*
 * Turns names into sockets and moves bytes through them without blocking. Resolve gives a list of
 * addresses, which TcpListener::Open and ConnectTcp try in order until one works, returning the
 * last failure if none does. A server loop waits with WaitFor, accepts, reads or writes what is
 * possible, and waits again. The deadline waits are built on the plain poll wait, and a Wakeup
 * among the watched descriptors lets another thread end one.
 */
#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace platform {

namespace {

class ResolveErrors : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolve"; }
  std::string message(int status) const override { return gai_strerror(status); }
};

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

std::error_code Resolve(const std::string& host, const std::string& port, int flags,
                        AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  // A null host means every local address when AI_PASSIVE is set (TcpListener::Open) and the
  // loopback address when it is not (ConnectTcp).
  int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list.head);
  // Here the real cause is in errno; the other failures are getaddrinfo's own numbers, which need
  // ResolveCategory to be put into words.
  if (status == EAI_SYSTEM) return LastSystemError();
  if (status != 0) return {status, ResolveCategory()};
  return {};
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

std::string NumericAddress(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST] = "";
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                  0, NI_NUMERICHOST) != 0) {
    return "unknown";
  }
  std::string text = host;
  // An IPv4 caller on an IPv6 socket is shown as the IPv4 address it is.
  if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) text.erase(0, 7);
  return text;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

const std::error_category& ResolveCategory() {
  // An error_code points at its category and compares it by address, so there must be one instance
  // that outlives the errors made with it.
  static const ResolveErrors category;
  return category;
}

std::error_code TcpListener::Open(const std::string& host, const std::string& port,
                                  TcpListener& listener) {
  AddressList list;
  if (std::error_code error = Resolve(host, port, AI_PASSIVE, list)) return error;
  std::error_code error = std::make_error_code(std::errc::address_not_available);
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    FileDescriptor socket(::socket(
        entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol));
    if (!socket.valid()) {
      error = LastSystemError();
      continue;
    }
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), entry->ai_addr, entry->ai_addrlen) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0) {
      error = LastSystemError();
      continue;
    }
    listener.port_ = BoundPort(socket.get());
    listener.socket_ = std::move(socket);
    return {};
  }
  return error;
}

namespace {
// Keystrokes and screens go out at once rather than gathered into fuller packets.
void SendAtOnce(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
}  // namespace

std::error_code TcpListener::Accept(FileDescriptor& connection, std::string& address) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
  // are given again.
  int fd = ::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // A caller who left before being accepted counts as no caller, so it is not reported as a
    // failure of the listener.
    if (WouldBlock(errno) || errno == ECONNABORTED) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return LastSystemError();
  }
  connection = FileDescriptor(fd);
  SendAtOnce(fd);
  address = NumericAddress(peer, length);
  return {};
}

std::error_code CheckResolves(const std::string& host, const std::string& port) {
  AddressList list;
  return Resolve(host, port, 0, list);
}

std::error_code ConnectTcp(const std::string& host, const std::string& port,
                           FileDescriptor& connection) {
  AddressList list;
  if (std::error_code error = Resolve(host, port, 0, list)) return error;
  std::error_code error = std::make_error_code(std::errc::address_not_available);
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    // Left blocking, so that connect waits for its outcome. ReadSome and WriteSome still do not
    // wait on this descriptor, because they pass MSG_DONTWAIT on each call.
    FileDescriptor socket(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!socket.valid() || ::connect(socket.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
      error = LastSystemError();
      continue;
    }
    SendAtOnce(socket.get());
    connection = std::move(socket);
    return {};
  }
  return error;
}

std::error_code ConnectedPair(FileDescriptor& ours, FileDescriptor& theirs) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return LastSystemError();
  // Both ends have an owner before SetNonBlocking can fail, and the caller's descriptors are
  // replaced only once nothing more can go wrong.
  FileDescriptor first(fds[0]), second(fds[1]);
  if (std::error_code error = SetNonBlocking(first.get())) return error;
  ours = std::move(first);
  theirs = std::move(second);
  return {};
}

// `size` must be above 0: a read into an empty buffer also gives 0 bytes, which would look like
// the far end closing.
std::error_code ReadSome(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
  if (n >= 0) {
    got = static_cast<std::size_t>(n);
    return {};
  }
  if (WouldBlock(errno)) return std::make_error_code(std::errc::resource_unavailable_try_again);
  return LastSystemError();
}

// A full socket is no error here, unlike nothing to read in ReadSome. The caller keeps the rest:
// of 1000 bytes offered with 300 taken, `wrote` is 300 and the other 700 must be offered again.
std::error_code WriteSome(int fd, std::string_view bytes, std::size_t& wrote) {
  wrote = 0;
  if (bytes.empty()) return {};
  ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0) {
    wrote = static_cast<std::size_t>(n);
    return {};
  }
  if (WouldBlock(errno)) return {};
  return LastSystemError();
}

void ShutDown(int fd) { ::shutdown(fd, SHUT_RDWR); }

void AcknowledgeAtOnce(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

std::error_code PeekSome(int fd, char* buffer, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT | MSG_PEEK);
  if (n < 0) return LastSystemError();
  got = static_cast<std::size_t>(n);
  return {};
}

std::error_code SendUrgent(int fd, std::uint8_t byte) {
  char urgent = static_cast<char>(byte);
  if (::send(fd, &urgent, 1, MSG_OOB | MSG_DONTWAIT | MSG_NOSIGNAL) != 1) return LastSystemError();
  return {};
}

bool AnyReady(std::span<const Watch> watches) {
  return std::any_of(watches.begin(), watches.end(), [](const Watch& watch) {
    return watch.readable || watch.writable || watch.hung_up;
  });
}

std::error_code WaitFor(std::span<Watch> watches, std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  polled.reserve(watches.size());
  for (Watch& watch : watches) {
    // poll reports hang-ups, errors and bad descriptors even when no event is asked for, so a
    // watch with no flags set can still end the wait.
    short events = 0;
    if (watch.read) events |= POLLIN;
    if (watch.write) events |= POLLOUT;
    if (watch.end) events |= POLLRDHUP;
    polled.push_back(pollfd{watch.fd, events, 0});
    // Cleared before the poll, so an interrupted or failed wait leaves no result from an earlier
    // one.
    watch.readable = watch.writable = watch.hung_up = false;
  }
  // The cap keeps the value within an int: 1 << 30 ms is about 12.4 days. A longer timeout returns
  // then with nothing ready, and the deadline wait goes round again.
  int wait =
      timeout.count() < 0 ? -1 : static_cast<int>(std::min<long long>(timeout.count(), 1 << 30));
  int ready = ::poll(polled.data(), polled.size(), wait);
  if (ready < 0) return errno == EINTR ? std::error_code() : LastSystemError();
  for (std::size_t i = 0; i < watches.size(); ++i) {
    short got = polled[i].revents;
    // A hang-up or error counts as readable so that the next read meets it, but only for a watch
    // that asked to read.
    watches[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0 && watches[i].read;
    watches[i].writable = (got & (POLLOUT | POLLERR)) != 0 && watches[i].write;
    watches[i].hung_up =
        (got & (POLLHUP | POLLERR)) != 0 || ((got & POLLRDHUP) != 0 && watches[i].end);
    // A descriptor that is not open is reported, not left to spin on.
    if ((got & POLLNVAL) != 0) return std::make_error_code(std::errc::bad_file_descriptor);
  }
  return {};
}

std::error_code WaitFor(std::span<Watch> watches, const Clock& clock, Clock::Instant deadline) {
  // One look can end early, through an interruption, the poll cap or a clock that has not yet
  // reached the deadline, so both conditions are checked after each.
  for (;;) {
    if (std::error_code error =
            WaitFor(watches, clock, deadline, std::chrono::milliseconds::max())) {
      return error;
    }
    if (AnyReady(watches) || clock.Steady() >= deadline) return {};
  }
}

std::error_code WaitFor(std::span<Watch> watches, const Clock& clock, Clock::Instant deadline,
                        std::chrono::milliseconds look_again) {
  const std::chrono::milliseconds sleep = std::min(clock.SleepBeforeLooking(deadline), look_again);
  if (std::error_code error = WaitFor(watches, sleep)) return error;
  // A ready descriptor may have cut the wait short, so the clock is told of the full sleep only
  // when nothing was ready.
  if (!AnyReady(watches)) clock.SleptOnHost(sleep);
  return {};
}

std::error_code Wakeup::Open(Wakeup& wakeup) {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return LastSystemError();
  wakeup.fd_ = FileDescriptor(fd);
  return {};
}

void Wakeup::Signal() const {
  // An eventfd takes eight-byte writes and adds them up: three signals before a Clear make one
  // readable descriptor with a count of 3.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

void Wakeup::Clear() const {
  // One read takes the whole count and sets it to zero. With no signal pending it returns at once,
  // since the descriptor is non-blocking.
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t n = ::read(fd_.get(), &count, sizeof count);
}

}  // namespace platform
