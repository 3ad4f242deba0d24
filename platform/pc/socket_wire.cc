/*
 * Carries a serial line over TCP, either by listening for a caller or by connecting out. Both
 * resolve an address, try the results in turn and keep the first socket that works, handing the
 * connected one to a StreamConnection. The listening wire moves between waiting, connected and
 * over; its public calls advance that state themselves, so the program must keep calling them or
 * waiting on them. DTR decides whether a caller is answered, and carrier reports whether one is
 * connected.
 */
#include "platform/pc/socket_wire.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace platform::pc {

namespace {

// Name resolution answers with its own codes, not errno values.
class ResolveCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "resolve"; }
  std::string message(int code) const override { return ::gai_strerror(code); }
};

// One shared instance, because error categories are compared by address.
const std::error_category& Resolving() {
  static const ResolveCategory category;
  return category;
}

// Owns the list from getaddrinfo. Copying is barred because two owners would free it twice.
struct AddressList {
  addrinfo* head = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

// An empty host is passed as null, which means every local address with AI_PASSIVE and the
// loopback address without it. EAI_SYSTEM only says that the real reason is in errno, so that one
// is reported as a system error.
std::error_code Resolve(const SocketAddress& address, int flags, AddressList& list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  std::string port = std::to_string(address.port);
  int status = ::getaddrinfo(address.host.empty() ? nullptr : address.host.c_str(), port.c_str(),
                             &hints, &list.head);
  if (status == EAI_SYSTEM) return LastSystemError();
  if (status != 0) return {status, Resolving()};
  return {};
}

// Asks the socket itself, because a request for port 0 lets the system pick one. Gives 0 when the
// port cannot be told.
std::uint16_t BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

std::string Named(std::string_view kind, TcpListenWire::Speech speech, const std::string& host,
                  std::uint16_t port) {
  std::string speech_word = speech == TcpListenWire::Speech::kTelnet ? "telnet" : "tcp";
  return speech_word + "-" + std::string(kind) + ":" + host + ":" + std::to_string(port);
}

}  // namespace

// Splits at the last colon, so "[::1]:23" gives host ::1 and port 23, and ":23" gives an empty
// host. The port must be digits to its end and at most 65535: "23x" and "70000" are refused.
std::optional<SocketAddress> ParseSocketAddress(std::string_view text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  SocketAddress address;
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  unsigned long number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return std::nullopt;
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

std::error_code CheckResolves(const SocketAddress& address) {
  AddressList list;
  return Resolve(address, 0, list);
}

std::unique_ptr<TcpListenWire> TcpListenWire::Listen(const SocketAddress& address, Speech speech,
                                                     std::error_code& error) {
  AddressList list;
  error = Resolve(address, AI_PASSIVE, list);
  if (error) return nullptr;
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    FileDescriptor listener(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!listener.valid()) {
      error = LastSystemError();
      continue;
    }
    // Lets a restarted program bind again while old connections on the port are still timing out.
    int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(listener.get(), entry->ai_addr, entry->ai_addrlen) != 0 ||
        ::listen(listener.get(), 8) != 0) {
      error = LastSystemError();
      continue;
    }
    // The accept calls rely on this: TurnAwayCallers loops until accept finds nobody, and would
    // otherwise stop there until someone called.
    SetNonBlocking(listener.get());
    std::uint16_t bound = BoundPort(listener.get());
    error.clear();
    return std::unique_ptr<TcpListenWire>(new TcpListenWire(
        std::move(listener), bound, speech, Named("listen", speech, address.host, bound)));
  }
  // Still clear here only if the list held no entry to try; otherwise the last failure is
  // reported.
  if (!error) error = std::make_error_code(std::errc::address_not_available);
  return nullptr;
}

TcpListenWire::TcpListenWire(FileDescriptor listener, std::uint16_t local_port, Speech speech,
                             std::string description)
    : listener_(std::move(listener)),
      local_port_(local_port),
      speech_(speech),
      description_(std::move(description)) {}

void TcpListenWire::AnswerIfCalled() {
  if (call_ != Call::kWaiting || !dtr_) return;
  FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket.valid()) return;
  connection_ = StreamConnection(std::move(socket), StreamConnection::Kind::kSocket, speech_);
  call_ = Call::kConnected;
}

void TcpListenWire::TurnAwayCallers() {
  if (call_ == Call::kWaiting && dtr_) return;
  // The carrier is looked at often; a caller waiting a moment for the busy line costs less
  // than a system call at every look.
  auto now = std::chrono::steady_clock::now();
  // Looks at 0, 20 and 60 ms reach accept on the first and third only.
  if (now < next_turn_away_) return;
  next_turn_away_ = now + std::chrono::milliseconds(50);
  for (;;) {
    FileDescriptor socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket.valid()) return;
    // One short line, as a busy signal; a caller who cannot take it at once misses it.
    ::send(socket.get(), kLineBusy.data(), kLineBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  }
}

// A caller's own hang-up leads to kOver, not kWaiting, so AnswerIfCalled does not pick up the next
// call by itself.
void TcpListenWire::NoticeHangUp() {
  if (call_ == Call::kConnected && !connection_.connected()) call_ = Call::kOver;
}

bool TcpListenWire::HasCaller() {
  AnswerIfCalled();
  connection_.Fill();
  NoticeHangUp();
  return call_ == Call::kConnected;
}

// The poll result is not needed, since the loop looks again after any wake, a signal included. A
// caller who connects and leaves at once also ends the wait, because the state is then kOver.
void TcpListenWire::WaitForCaller() {
  while (call_ == Call::kWaiting && !HasCaller()) {
    pollfd waiting{listener_.get(), POLLIN, 0};
    ::poll(&waiting, 1, -1);
  }
}

// The byte is taken before the hang-up is noticed, so it is still returned if the connection is
// found ended in the same call.
std::optional<std::uint8_t> TcpListenWire::Receive() {
  AnswerIfCalled();
  std::optional<std::uint8_t> byte = connection_.Receive();
  NoticeHangUp();
  return byte;
}

// Answering comes before turning away: on a free line with DTR up the first caller gets the line
// and those behind get the busy text.
ModemLines TcpListenWire::Lines() {
  HasCaller();
  TurnAwayCallers();
  ModemLines lines;
  lines.carrier = call_ == Call::kConnected;
  return lines;
}

void TcpListenWire::SetDtr(bool on) {
  if (!on && call_ == Call::kConnected) {
    connection_.HangUp();
    call_ = Call::kWaiting;  // the program hung up: the line answers again once DTR is up
  }
  dtr_ = on;
}

// Clearing the time skips the 50 ms pause. A caller left pending would keep the listener readable
// and end the wait at once, again and again, until the pause ran out.
void TcpListenWire::Watch(WaitSet& waits, bool input, bool output) {
  next_turn_away_ = {};
  TurnAwayCallers();
  // The listener wakes the wait for a caller to answer or to turn away.
  waits.Add({.descriptor = listener_.get(), .input = true});
  connection_.Watch(waits, input, output);
}

std::unique_ptr<TcpConnectWire> TcpConnectWire::Connect(const SocketAddress& address, Speech speech,
                                                        std::error_code& error) {
  AddressList list;
  error = Resolve(address, 0, list);
  if (error) return nullptr;
  for (addrinfo* entry = list.head; entry != nullptr; entry = entry->ai_next) {
    FileDescriptor socket(
        ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!socket.valid()) {
      error = LastSystemError();
      continue;
    }
    // The socket is still in blocking mode here, so connect returns with the final outcome for
    // this address.
    if (::connect(socket.get(), entry->ai_addr, entry->ai_addrlen) != 0) {
      error = LastSystemError();
      continue;
    }
    error.clear();
    return std::unique_ptr<TcpConnectWire>(new TcpConnectWire(
        StreamConnection(std::move(socket), StreamConnection::Kind::kSocket, speech),
        Named("connect", speech, address.host, address.port)));
  }
  if (!error) error = std::make_error_code(std::errc::address_not_available);
  return nullptr;
}

// Fill runs first so that a program which only watches carrier still learns that the far end has
// closed.
ModemLines TcpConnectWire::Lines() {
  connection_.Fill();
  ModemLines lines;
  lines.carrier = connection_.connected();
  return lines;
}

// Raising DTR does not dial again; after a hang-up a new wire is needed.
void TcpConnectWire::SetDtr(bool on) {
  if (!on) connection_.HangUp();
}

}  // namespace platform::pc
