// The bytes of one connected stream, a socket or a terminal: read ahead in blocks of 512,
// written as the far end takes them, and spoken in telnet when asked. Every wire that joins a
// UART to a host descriptor keeps one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pc/telnet_protocol.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace pc {

class StreamConnection {
 public:
  // Output the far end has not taken yet is kept up to this many bytes, as a UART's FIFO.
  static constexpr std::size_t kOutputQueue = 1024;
  // How long the end of a connection waits for the far end: when the program ends, and when it
  // hangs the caller up (a hang-up should not hold the program long).
  static constexpr std::chrono::milliseconds kClosingTime{2000};
  static constexpr std::chrono::milliseconds kHangUpTime{250};

  enum class Kind {
    kSocket,  // an end of stream is the caller hanging up
    // A socket handed down by a program that keeps it too (the front-door server): ending the
    // connection only lets this program's descriptor go.
    kSharedSocket,
    kTerminal,  // a terminal never ends; a read of nothing is only nothing yet
  };
  enum class Speech { kRaw, kTelnet };

  StreamConnection() = default;
  // Takes the descriptor over (made non-blocking); a telnet connection sends its offers now.
  // Its waits and pauses are timed on `clock`, which must outlive it.
  StreamConnection(platform::FileDescriptor descriptor, Kind kind, const platform::Clock& clock,
                   Speech speech = Speech::kRaw);
  // Ends the connection as HangUp does.
  ~StreamConnection();
  StreamConnection(StreamConnection&&) = default;
  StreamConnection& operator=(StreamConnection&& other) noexcept;

  bool connected() const { return descriptor_.valid(); }
  // A socket's far end is told at once when it ends; a terminal's is not.
  bool IsSocket() const { return socket(); }
  int descriptor() const { return descriptor_.get(); }
  // Ends the connection: what was sent reaches the far end first (within kHangUpTime), and a
  // socket is closed only once the far end has closed too or that time has passed, since closing
  // with unread input would reset the connection and throw away what is still in flight. The
  // connection's end when it goes waits kClosingTime so.
  void HangUp();
  // Reads ahead when nothing is buffered, which also notices a hang-up. A read that found
  // nothing is not tried again for a millisecond of the clock, unless a wait came between: the
  // UART asks at every register access, and a system call each time would cost more than the
  // bytes.
  void Fill();
  std::optional<std::uint8_t> Receive();
  // False while more than kOutputQueue bytes still wait for the far end (try again later); a
  // byte for no one (after a hang-up) goes nowhere.
  bool Transmit(std::uint8_t byte);
  void Watch(WaitSet& waits, bool input, bool output);
  // Sends what the far end takes now; true once nothing waits to be sent.
  bool Flushed() {
    Flush();
    return output_.empty();
  }
  CallerTerminal Terminal() const;
  // The telnet side, for a server that negotiates before handing the connection on.
  const std::optional<TelnetProtocol>& telnet() const { return telnet_; }
  const platform::Clock& clock() const { return *clock_; }

 private:
  void Queue(std::string_view bytes);
  void Flush();
  void ReadFailed(long result);
  void Close(std::chrono::milliseconds limit);
  bool socket() const { return kind_ != Kind::kTerminal; }

  platform::FileDescriptor descriptor_;
  Kind kind_ = Kind::kSocket;
  const platform::Clock* clock_ = nullptr;  // set whenever a descriptor is
  std::optional<TelnetProtocol> telnet_;
  std::string input_;  // received and decoded, not yet taken
  std::size_t taken_ = 0;
  std::string output_;  // encoded, not yet taken by the far end
  platform::Clock::Instant next_read_{};
};

// A wire on one connection: carrier detect is on while the connection is up, and lowering DTR
// hangs the caller up.
class ConnectionWire : public Wire {
 public:
  ConnectionWire(StreamConnection connection, std::string description)
      : connection_(std::move(connection)), description_(std::move(description)) {}

  std::optional<std::uint8_t> Receive() override { return connection_.Receive(); }
  bool Transmit(std::uint8_t byte) override { return connection_.Transmit(byte); }
  ModemLines Lines() override;
  void SetDtr(bool on) override;
  std::string Describe() const override { return description_; }
  void Watch(WaitSet& waits, bool input, bool output) override {
    connection_.Watch(waits, input, output);
  }
  CallerTerminal Terminal() const override { return connection_.Terminal(); }
  bool HangsUpAtOnce() const override { return connection_.IsSocket(); }

 private:
  StreamConnection connection_;
  std::string description_;
};

}  // namespace pc
