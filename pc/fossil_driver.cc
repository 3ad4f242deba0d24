/*
 * Serves FOSSIL calls from a per-port record of buffers and flags, made the first time a call
 * names a port with a UART, and leaves the moving of bytes to that record.
 */
#include "pc/fossil_driver.h"

#include "pc/machine.h"

namespace pc {

void FossilDriver::Call(Registers& registers) {
  int number = registers.dx + fossil::kFirstPortInDx;
  Uart* uart = machine_.SerialPort(number);
  if (uart == nullptr) return;
  ResidentPort& port = ports_[number];
  switch (registers.ah()) {
    case fossil::kReceiveWithWait:
      registers.ax = port.ReceiveWithWait(machine_, *uart);
      break;
    case fossil::kStatus:
      registers.ax = static_cast<std::uint16_t>(port.Status(*uart) | fossil::kStatusAlwaysSet);
      break;
    case fossil::kInitialise:
      port.active = true;
      // ORed in, so that outputs already raised, such as OUT2, stay up.
      uart->Write(uart::kModemControl,
                  static_cast<std::uint8_t>(uart->Read(uart::kModemControl) | uart::kDtr));
      registers.ax = fossil::kSignature;
      registers.bx = MakeWord(fossil::kRevision, fossil::kHighestFunction);
      break;
    case fossil::kDeinitialise:
      port.active = false;
      port.received.clear();
      port.transmit.clear();
      break;
    case fossil::kPeek:
      // Fetches what the UART holds before looking; the front byte stays in the buffer for a later
      // receive.
      port.Pump(*uart);
      registers.ax = port.received.empty() ? fossil::kNothingWaiting : port.received.front();
      break;
    case fossil::kFlowControl:
      port.cts_flow = (registers.al() & fossil::kCtsRtsFlow) != 0;
      break;
    default:
      break;
  }
}

}  // namespace pc
