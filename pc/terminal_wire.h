// Wires to terminals: a pseudo-terminal whose other side a terminal program opens, and a real
// serial device driven through termios (raw 8-bit bytes, DTR and RTS through the modem-control
// ioctls, the speed from the UART's divisor latch).
#pragma once

#include <termios.h>

#include <memory>
#include <string>
#include <system_error>

#include "pc/stream_connection.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace pc {

// A pseudo-terminal: a caller runs a terminal program on SlaveName(). The call is the time a
// terminal has the device open: WaitForTerminal() waits for one to open it, the carrier is on
// while it keeps it open and drops when it closes it. When the wire goes, what was sent still
// reaches the terminal first (within StreamConnection::kClosingTime), since closing the
// pseudo-terminal throws away what its terminal has not read yet.
class PtyWire : public Wire {
 public:
  // Its waits, the last look at what the terminal has read included, are timed on `clock`.
  static std::unique_ptr<PtyWire> Open(const platform::Clock& clock, std::error_code& error);
  ~PtyWire() override;
  PtyWire(const PtyWire&) = delete;
  PtyWire& operator=(const PtyWire&) = delete;
  const std::string& SlaveName() const { return slave_name_; }
  // Blocks until a terminal has opened the device, looking every kTerminalLook.
  void WaitForTerminal();

  std::optional<std::uint8_t> Receive() override { return master_.Receive(); }
  bool Transmit(std::uint8_t byte) override { return master_.Transmit(byte); }
  ModemLines Lines() override;
  void SetDtr(bool) override {}
  std::string Describe() const override { return "pty " + slave_name_; }
  // While no terminal has the device open it is looked at every kTerminalLook.
  void Watch(WaitSet& waits, bool input, bool output) override;

  static constexpr std::chrono::milliseconds kTerminalLook{20};

 private:
  PtyWire(platform::FileDescriptor master, std::string slave_name, const platform::Clock& clock);
  bool TerminalOpen() const;
  // Bytes sent that the terminal has not read yet; 0 when that cannot be told.
  std::size_t UnreadByTerminal() const;

  StreamConnection master_;
  std::string slave_name_;
};

// A serial device such as /dev/ttyS0. Its settings are put back when the wire goes. A failure
// to open it is std::errc::not_a_stream when the path is no terminal.
class TtyWire : public Wire {
 public:
  static std::unique_ptr<TtyWire> Open(const std::string& path, const platform::Clock& clock,
                                       std::error_code& error);
  ~TtyWire() override;
  TtyWire(const TtyWire&) = delete;
  TtyWire& operator=(const TtyWire&) = delete;

  std::optional<std::uint8_t> Receive() override { return stream_.Receive(); }
  bool Transmit(std::uint8_t byte) override { return stream_.Transmit(byte); }
  // Devices without modem lines (a pseudo-terminal) read as carrier and CTS on.
  ModemLines Lines() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetSpeed(long bits_per_second) override;
  std::string Describe() const override { return path_; }
  // No descriptor shows a change of the modem lines: they are looked at every 50 ms.
  void Watch(WaitSet& waits, bool input, bool output) override;

 private:
  TtyWire(platform::FileDescriptor fd, std::string path, const termios& saved,
          const platform::Clock& clock);
  void SetModemBit(int bit, bool on);

  StreamConnection stream_;
  std::string path_;
  termios saved_;
};

}  // namespace pc
