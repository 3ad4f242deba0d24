/*
 * Puts a serial port's wire on a TCP connection, either by answering a caller or by connecting
 * out. The listening wire is waiting, connected or over, and changes state only when it is called:
 * receiving or reading the modem lines can accept a caller and notice a lost connection. Lowering
 * DTR during a call is the one way back to waiting. While the wire cannot answer, further callers
 * get the busy line and are closed.
 */
#include "pc/socket_wire.h"

#include <charconv>

namespace pc {

namespace {

std::string Named(std::string_view kind, StreamConnection::Speech speech, const std::string& host,
                  std::uint16_t port) {
  std::string speech_word = speech == StreamConnection::Speech::kTelnet ? "telnet" : "tcp";
  return speech_word + "-" + std::string(kind) + ":" + host + ":" + std::to_string(port);
}

}  // namespace

std::optional<SocketAddress> ParseSocketAddress(std::string_view text) {
  // The last colon counts, so "[::1]:23" gives host ::1, once its brackets are off, and port 23.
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
  // from_chars stops at the first character that is no digit, so the end is checked too: "80x" is
  // refused, as are an empty port and 65536.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || number > 65535) {
    return std::nullopt;
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

std::error_code CheckResolves(const SocketAddress& address) {
  return platform::CheckResolves(address.host, std::to_string(address.port));
}

std::unique_ptr<TcpListenWire> TcpListenWire::Listen(const SocketAddress& address, Speech speech,
                                                     const platform::Clock& clock,
                                                     std::error_code& error) {
  platform::TcpListener listener;
  error = platform::TcpListener::Open(address.host, std::to_string(address.port), listener);
  if (error) return nullptr;
  // Asked of the listener because port 0 lets the system choose; the description must name the
  // port really bound.
  std::uint16_t bound = listener.port();
  return std::unique_ptr<TcpListenWire>(new TcpListenWire(
      std::move(listener), speech, clock, Named("listen", speech, address.host, bound)));
}

TcpListenWire::TcpListenWire(platform::TcpListener listener, Speech speech,
                             const platform::Clock& clock, std::string description)
    : listener_(std::move(listener)),
      speech_(speech),
      clock_(clock),
      description_(std::move(description)) {}

void TcpListenWire::AnswerIfCalled() {
  if (call_ != Call::kWaiting || !dtr_) return;
  platform::FileDescriptor socket;
  std::string address;
  if (listener_.Accept(socket, address)) return;
  connection_ =
      StreamConnection(std::move(socket), StreamConnection::Kind::kSocket, clock_, speech_);
  call_ = Call::kConnected;
}

void TcpListenWire::TurnAwayCallers() {
  if (call_ == Call::kWaiting && dtr_) return;
  const platform::Clock::Instant now = clock_.Steady();
  // With a pace of 50 ms, a look at 0 ms makes one at 49 ms return here and one at 50 ms accept
  // again.
  if (now < next_turn_away_) return;
  next_turn_away_ = now + kTurnAwayPace;
  platform::FileDescriptor socket;
  std::string address;
  while (!listener_.Accept(socket, address)) {
    // One short line, as a busy signal; a caller who cannot take it at once misses it.
    std::size_t wrote = 0;
    platform::WriteSome(socket.get(), kLineBusy, wrote);
    socket.Reset();
  }
}

void TcpListenWire::NoticeHangUp() {
  if (call_ == Call::kConnected && !connection_.connected()) call_ = Call::kOver;
}

bool TcpListenWire::HasCaller() {
  AnswerIfCalled();
  connection_.Fill();
  NoticeHangUp();
  return call_ == Call::kConnected;
}

void TcpListenWire::WaitForCaller() {
  // A call already over ends the loop as well, since HasCaller could never turn true then.
  while (call_ == Call::kWaiting && !HasCaller()) {
    platform::Watch calling{.fd = listener_.fd(), .read = true};
    platform::WaitFor({&calling, 1}, std::chrono::milliseconds(-1));
  }
}

std::optional<std::uint8_t> TcpListenWire::Receive() {
  AnswerIfCalled();
  std::optional<std::uint8_t> byte = connection_.Receive();
  NoticeHangUp();
  return byte;
}

ModemLines TcpListenWire::Lines() {
  HasCaller();
  TurnAwayCallers();
  ModemLines lines;
  lines.carrier = call_ == Call::kConnected;
  return lines;
}

void TcpListenWire::SetDtr(bool on) {
  // Only a call still marked connected goes back to waiting; one already over keeps its state, so
  // raising DTR again answers nobody.
  if (!on && call_ == Call::kConnected) {
    connection_.HangUp();
    call_ = Call::kWaiting;  // the program hung up: the line answers again once DTR is up
  }
  dtr_ = on;
}

void TcpListenWire::Watch(WaitSet& waits, bool input, bool output) {
  // Clears the pace so that callers are turned away now; one left in the queue would keep the
  // listener readable and end the wait at once.
  next_turn_away_ = {};
  TurnAwayCallers();
  // The listener wakes the wait for a caller to answer or to turn away.
  waits.Add({.descriptor = listener_.fd(), .input = true});
  connection_.Watch(waits, input, output);
}

std::unique_ptr<TcpConnectWire> TcpConnectWire::Connect(const SocketAddress& address, Speech speech,
                                                        const platform::Clock& clock,
                                                        std::error_code& error) {
  platform::FileDescriptor socket;
  // Connecting happens before a wire exists, so a failure gives null and leaves the reason in
  // `error`.
  error = platform::ConnectTcp(address.host, std::to_string(address.port), socket);
  if (error) return nullptr;
  return std::unique_ptr<TcpConnectWire>(new TcpConnectWire(
      StreamConnection(std::move(socket), StreamConnection::Kind::kSocket, clock, speech),
      Named("connect", speech, address.host, address.port)));
}

}  // namespace pc
