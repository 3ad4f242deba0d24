// A caller on 127.0.0.1 for tests: connects to a port (from a loopback address of its choice),
// types bytes, reads what arrives with a time limit, floods, hangs up. Nothing here hangs a
// test: every wait, for bytes to come or for room to send them, gives up after its limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace testing_support {

class TcpCaller {
 public:
  // Connects at once; connected() tells whether it worked. A receive buffer size above 0 makes
  // a caller whose window the sender soon fills when it stops reading. `from` is the loopback
  // address it calls from (127.0.0.2, say: another caller as far as the server can tell).
  explicit TcpCaller(std::uint16_t port, int receive_buffer = 0, const char* from = nullptr);
  // A connection a TcpListener took.
  explicit TcpCaller(platform::FileDescriptor socket);
  bool connected() const { return socket_.valid(); }
  // Sends the bytes, waiting at most `limit` for room; false when not all of them went.
  bool Type(std::string_view bytes,
            std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Sends `bytes` again and again, reading nothing, until `total` bytes went or the far end
  // ended the connection (true) or took none for the limit (false).
  bool Flood(std::string_view bytes, std::size_t total, std::chrono::milliseconds limit);
  // Reads until `count` bytes have come, the far end closed or `limit` passed.
  std::string Read(std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Reads until the text holds `wanted` (or the far end closed, or the limit passed).
  std::string ReadUntil(std::string_view wanted,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Everything until the far end closes the connection (or the limit passes).
  std::string ReadToEnd(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // True once the far end has closed the connection (checked within the limit).
  bool HungUp(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  void HangUp() { socket_.Reset(); }
  int descriptor() const { return socket_.get(); }

  // Everything every read so far has taken, in order.
  const std::string& Received() const { return received_; }
  // Reads what has come already, waiting for nothing.
  void TakeWaiting();
  // Reads until Received() holds `wanted`; false when the limit passed or the far end closed
  // first.
  bool WaitToReceive(std::string_view wanted,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // True once a read has found the far end closed.
  bool Ended() const { return ended_; }

 private:
  // One read of what has come within the limit; false at the end of the stream or when
  // nothing came.
  bool ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline);

  platform::FileDescriptor socket_;
  bool ended_ = false;
  std::string received_;
};

// A listening socket on 127.0.0.1 (the system picks the port), for programs that call out.
class TcpListener {
 public:
  TcpListener();
  std::uint16_t port() const { return port_; }
  // True when someone called within the limit (the call is left waiting).
  bool Called(std::chrono::milliseconds limit);
  // Takes the next call; not connected() when none came within the limit.
  TcpCaller Answer(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  platform::FileDescriptor socket_;
  std::uint16_t port_ = 0;
};

}  // namespace testing_support
