// The bytes of one connected stream, a socket or a terminal: read ahead in blocks of 512,
// written as the far end takes them, and spoken in telnet when asked. Every wire that joins a
// UART to a host descriptor keeps one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/pc/telnet_protocol.h"
#include "platform/pc/wire.h"

namespace platform::pc {

class StreamConnection {
 public:
  enum class Kind {
    kSocket,    // an end of stream is the caller hanging up
    kTerminal,  // a terminal never ends; a read of nothing is only nothing yet
  };
  enum class Speech { kRaw, kTelnet };

  StreamConnection() = default;
  // Takes the descriptor over (made non-blocking); a telnet connection sends its offers now.
  StreamConnection(FileDescriptor descriptor, Kind kind, Speech speech = Speech::kRaw);

  bool connected() const { return descriptor_.valid(); }
  int descriptor() const { return descriptor_.get(); }
  void HangUp();
  // Reads ahead when nothing is buffered, which also notices a hang-up.
  void Fill();
  std::optional<std::uint8_t> Receive();
  // False while earlier output still waits for the far end (try again later); a byte for no
  // one (after a hang-up) goes nowhere.
  bool Transmit(std::uint8_t byte);
  void Watch(WaitSet& waits, bool input, bool output) const;
  CallerTerminal Terminal() const;
  // The telnet side, for a server that negotiates before handing the connection on.
  const std::optional<TelnetProtocol>& telnet() const { return telnet_; }

 private:
  void Queue(std::string_view bytes);
  void Flush();
  void ReadFailed(long result);

  FileDescriptor descriptor_;
  Kind kind_ = Kind::kSocket;
  std::optional<TelnetProtocol> telnet_;
  std::string input_;  // received and decoded, not yet taken
  std::size_t taken_ = 0;
  std::string output_;  // encoded, not yet taken by the far end
};

}  // namespace platform::pc
