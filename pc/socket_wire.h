// Wires over TCP: a listening one that answers callers as a modem does, and one that connects
// out. Each speaks raw bytes or telnet. Carrier detect is on while the connection is up;
// lowering DTR hangs the caller up (the connection is closed).
//
// A call is one connection. The listening wire answers one caller when it starts; once that
// call is over, the next caller is answered only after the program has hung up itself (DTR
// lowered while the caller was on, then raised again). A call the caller ended is never
// followed by another in the same run: the toolkit reacts to a lost carrier once only. Until
// the line answers again, every caller gets a busy line and is disconnected.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "pc/stream_connection.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/socket.h"

namespace pc {

inline constexpr std::string_view kLineBusy = "Line busy, please call again.\r\n";

// Where a TCP wire listens or connects. Port 0 for a listener picks a free one.
struct SocketAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Splits "host:port" (or "[v6 address]:port") at its last colon; the port is a number from 0 to
// 65535. Gives nothing when the text is not of that form.
std::optional<SocketAddress> ParseSocketAddress(std::string_view text);

// Fails with std::errc::address_not_available when the host does not resolve.
std::error_code CheckResolves(const SocketAddress& address);

class TcpListenWire : public Wire {
 public:
  using Speech = StreamConnection::Speech;
  // How often at most a busy line looks for callers to turn away: the carrier is looked at
  // often, and a caller waiting a moment for the busy line costs less than a system call at
  // every look.
  static constexpr std::chrono::milliseconds kTurnAwayPace{50};

  // The wire's waits, and the pace at which it turns callers away, are timed on `clock`.
  static std::unique_ptr<TcpListenWire> Listen(const SocketAddress& address, Speech speech,
                                               const platform::Clock& clock,
                                               std::error_code& error);
  // Waits until a caller is connected.
  void WaitForCaller();
  std::uint16_t LocalPort() const { return listener_.port(); }
  bool HasCaller();

  std::optional<std::uint8_t> Receive() override;
  bool Transmit(std::uint8_t byte) override { return connection_.Transmit(byte); }
  ModemLines Lines() override;
  void SetDtr(bool on) override;
  std::string Describe() const override { return description_; }
  void Watch(WaitSet& waits, bool input, bool output) override;
  CallerTerminal Terminal() const override { return connection_.Terminal(); }
  bool HangsUpAtOnce() const override { return true; }

 private:
  enum class Call { kWaiting, kConnected, kOver };
  TcpListenWire(platform::TcpListener listener, Speech speech, const platform::Clock& clock,
                std::string description);
  void AnswerIfCalled();
  void TurnAwayCallers();
  void NoticeHangUp();

  platform::TcpListener listener_;
  Speech speech_;
  const platform::Clock& clock_;
  std::string description_;
  StreamConnection connection_;
  Call call_ = Call::kWaiting;
  bool dtr_ = true;
  platform::Clock::Instant next_turn_away_{};
};

class TcpConnectWire : public ConnectionWire {
 public:
  using Speech = StreamConnection::Speech;

  static std::unique_ptr<TcpConnectWire> Connect(const SocketAddress& address, Speech speech,
                                                 const platform::Clock& clock,
                                                 std::error_code& error);

 private:
  using ConnectionWire::ConnectionWire;
};

}  // namespace pc
