// An 8250/16450 UART: registers +0 to +7 from its base address, joined to a wire.
//
// Received bytes wait in the wire until the receive buffer register is free, so nothing is
// lost between the host stream and the UART; the only interrupt raised is received-data
// available (IER bit 0), gated by OUT2 as on a PC. Modem-status delta bits are kept from
// one read of the modem status register to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "pc/wire.h"

namespace pc {

namespace uart {
inline constexpr int kData = 0;             // receive buffer / transmit holding; divisor low
inline constexpr int kInterruptEnable = 1;  // divisor high with the latch open
inline constexpr int kInterruptId = 2;
inline constexpr int kLineControl = 3;
inline constexpr int kModemControl = 4;
inline constexpr int kLineStatus = 5;
inline constexpr int kModemStatus = 6;
inline constexpr int kScratch = 7;

inline constexpr std::uint8_t kDivisorLatch = 0x80;           // line control
inline constexpr std::uint8_t kEightDataBitsNoParity = 0x03;  // one stop bit, latch closed
inline constexpr std::uint8_t kDtr = 0x01;                    // modem control
inline constexpr std::uint8_t kRts = 0x02;
inline constexpr std::uint8_t kOut2 = 0x08;
inline constexpr std::uint8_t kDataReady = 0x01;  // line status
inline constexpr std::uint8_t kTransmitEmpty = 0x20;
inline constexpr std::uint8_t kTransmitterIdle = 0x40;
inline constexpr std::uint8_t kClearToSend = 0x10;  // modem status
inline constexpr std::uint8_t kDataSetReady = 0x20;
inline constexpr std::uint8_t kRing = 0x40;
inline constexpr std::uint8_t kCarrierDetect = 0x80;
inline constexpr std::uint8_t kReceivedDataInterrupt = 0x01;  // interrupt enable
}  // namespace uart

class Uart {
 public:
  explicit Uart(std::unique_ptr<Wire> wire);
  // A byte still held for sending is handed to the wire before it goes.
  ~Uart();
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  std::uint8_t Read(int offset);
  void Write(int offset, std::uint8_t value);
  // Moves bytes between the registers and the wire: the next received byte into a free
  // receive buffer, a held transmit byte out when the wire takes it.
  void Service();
  // What a wait for this UART's news blocks on: a byte when the receive buffer is free, room
  // on the wire when a transmit byte is held.
  void Watch(WaitSet& waits) { wire_->Watch(waits, !data_ready_, transmit_full_); }
  // The UART's interrupt output after the OUT2 gate.
  bool InterruptRequest() const;

  Wire& wire() { return *wire_; }
  std::uint16_t Divisor() const { return divisor_; }

 private:
  std::uint8_t ModemStatus();
  void ReportSpeed();

  std::unique_ptr<Wire> wire_;
  std::uint8_t receive_buffer_ = 0;
  bool data_ready_ = false;
  std::uint8_t transmit_holding_ = 0;
  bool transmit_full_ = false;
  std::uint16_t divisor_ = 0;
  std::uint8_t interrupt_enable_ = 0;
  std::uint8_t line_control_ = 0;
  std::uint8_t modem_control_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint8_t last_modem_lines_ = 0;  // the line bits (4 to 7) at the last status read
  bool lines_read_ = false;
};

}  // namespace pc
