// A caller on 127.0.0.1 for tests: connects to a port, types bytes, reads what arrives with a
// time limit, hangs up. Reads never hang a test: each wait gives up after its limit.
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
  // a caller whose window the sender soon fills when it stops reading.
  explicit TcpCaller(std::uint16_t port, int receive_buffer = 0);
  // A connection a TcpListener took.
  explicit TcpCaller(platform::FileDescriptor socket) : socket_(std::move(socket)) {}
  bool connected() const { return socket_.valid(); }
  void Type(std::string_view bytes);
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

 private:
  // One read of what has come within the limit; false at the end of the stream.
  bool ReadSome(std::string& into, std::chrono::steady_clock::time_point deadline);

  platform::FileDescriptor socket_;
  bool ended_ = false;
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
