// Wires over TCP: a listening one that takes one caller at a time, as a modem answers, and
// one that connects out. Carrier detect is on while the connection is up; lowering DTR hangs
// the caller up (the connection is closed). A listening wire answers the next caller once
// DTR is up again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/pc/wire.h"

namespace platform::pc {

// The bytes of one connected stream socket, read ahead in blocks.
class StreamConnection {
 public:
  bool connected() const { return socket_.valid(); }
  void Adopt(FileDescriptor socket);
  void HangUp() { socket_.Reset(); }
  // Reads ahead when nothing is buffered, which also notices a hang-up.
  void Fill();
  std::optional<std::uint8_t> Receive();
  bool Transmit(std::uint8_t byte);

 private:
  FileDescriptor socket_;
  char buffer_[512];
  std::size_t begin_ = 0, end_ = 0;
};

class TcpListenWire : public Wire {
 public:
  // Listens on host:port (port 0 picks a free one). On failure gives nothing and the reason.
  static std::unique_ptr<TcpListenWire> Listen(const std::string& host, const std::string& port,
                                               std::string& error);
  // Waits until a caller is connected.
  void WaitForCaller();
  std::uint16_t LocalPort() const { return local_port_; }
  bool HasCaller() {
    AnswerIfCalled();
    return connection_.connected();
  }

  std::optional<std::uint8_t> Receive() override;
  bool Transmit(std::uint8_t byte) override;
  ModemLines Lines() override;
  void SetDtr(bool on) override;
  std::string Describe() const override { return description_; }

 private:
  TcpListenWire(FileDescriptor listener, std::uint16_t local_port, std::string description);
  void AnswerIfCalled();

  FileDescriptor listener_;
  std::uint16_t local_port_;
  std::string description_;
  StreamConnection connection_;
  bool dtr_ = true;
};

class TcpConnectWire : public Wire {
 public:
  static std::unique_ptr<TcpConnectWire> Connect(const std::string& host, const std::string& port,
                                                 std::string& error);

  std::optional<std::uint8_t> Receive() override { return connection_.Receive(); }
  bool Transmit(std::uint8_t byte) override { return connection_.Transmit(byte); }
  ModemLines Lines() override;
  void SetDtr(bool on) override;
  std::string Describe() const override { return description_; }

 private:
  explicit TcpConnectWire(std::string description) : description_(std::move(description)) {}
  StreamConnection connection_;
  std::string description_;
};

// Splits "host:port" (or "[v6 address]:port") at its last colon; false when it has none.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port);

}  // namespace platform::pc
