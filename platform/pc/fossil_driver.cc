/*
 * Answers FOSSIL calls for a program, choosing the function by AH and passing results back in the
 * registers. Uart is the port itself, while ResidentPort keeps the buffers and settings between
 * calls. A call for a port the machine lacks returns with the registers unchanged.
 */
#include "platform/pc/fossil_driver.h"

#include "platform/pc/machine.h"

namespace platform::pc {

namespace {
constexpr std::uint8_t kHighestFunction = 0x1B;
constexpr std::uint8_t kRevision = 5;
}  // namespace

void FossilDriver::Call(Registers& registers) {
  int number = registers.dx + 1;
  Uart* uart = machine_.SerialPort(number);
  if (uart == nullptr) return;
  ResidentPort& port = ports_[number];
  switch (registers.ah()) {
    case 0x02:
      registers.ax = port.ReceiveWithWait(machine_, *uart);
      break;
    case 0x03:
      registers.ax = static_cast<std::uint16_t>(port.Status(*uart) | 0x0008);
      break;
    case 0x04:
      port.active = true;
      uart->Write(uart::kModemControl,
                  static_cast<std::uint8_t>(uart->Read(uart::kModemControl) | uart::kDtr));
      registers.ax = kFossilSignature;
      registers.bx = MakeWord(kRevision, kHighestFunction);
      break;
    // Bytes still waiting in either direction are dropped, and DTR is left as it was.
    case 0x05:
      port.active = false;
      port.received.clear();
      port.transmit.clear();
      break;
    case 0x0C:
      port.Pump(*uart);
      // A peek: the byte stays in the buffer for a later receive, and 0xFFFF means none is
      // waiting.
      registers.ax = port.received.empty() ? 0xFFFF : port.received.front();
      break;
    case 0x0F:
      port.cts_flow = (registers.al() & 0x02) != 0;
      break;
    default:
      break;
  }
}

}  // namespace platform::pc
