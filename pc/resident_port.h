// What a resident serial driver keeps for one port: its receive and transmit buffers, filled
// and drained by polling the port's UART each time the driver is called.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/uart.h"

namespace pc {

class Machine;

struct ResidentPort {
  static constexpr std::size_t kBufferSize = 4096;

  bool active = false;
  bool cts_flow = false;  // hold transmission while CTS is low
  std::deque<std::uint8_t> received;
  std::deque<std::uint8_t> transmit;

  // Takes what the UART has received (as far as the buffer has room: the rest waits in the
  // UART) and hands queued bytes to it.
  void Pump(Uart& uart);
  std::size_t TransmitRoom() const { return kBufferSize - transmit.size(); }
  // Waits for a received byte while the carrier holds; nothing when it is gone.
  bool WaitForByte(Machine& machine, Uart& uart);
  // The answer of the receive-with-wait function: the byte in AL, or 0x8000 (time-out) when
  // the carrier went before a byte came.
  std::uint16_t ReceiveWithWait(Machine& machine, Uart& uart);
  // The status word of the BIOS layout: AH line status (bit 0 data waiting), AL modem status.
  std::uint16_t Status(Uart& uart);
};

}  // namespace pc
