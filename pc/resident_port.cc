/*
 * Moves bytes between a port's UART and two queues; waiting and status calls pump first, so they
 * answer from fresh state.
 */
#include "pc/resident_port.h"

#include "pc/machine.h"
#include "pc/services.h"

namespace pc {

void ResidentPort::Pump(Uart& uart) {
  // Room is tested first because reading the data register takes the byte out of the UART.
  while (received.size() < kBufferSize && (uart.Read(uart::kLineStatus) & uart::kDataReady)) {
    received.push_back(uart.Read(uart::kData));
  }
  while (!transmit.empty() && (uart.Read(uart::kLineStatus) & uart::kTransmitEmpty) &&
         (!cts_flow || (uart.Read(uart::kModemStatus) & uart::kClearToSend))) {
    uart.Write(uart::kData, transmit.front());
    transmit.pop_front();
  }
}

bool ResidentPort::WaitForByte(Machine& machine, Uart& uart) {
  for (;;) {
    Pump(uart);
    if (!received.empty()) return true;
    // Checked only after the queue, so bytes received before the carrier dropped are still
    // delivered.
    if (!(uart.Read(uart::kModemStatus) & uart::kCarrierDetect)) return false;
    // Blocks until the wire has news: a byte, or the end of the call.
    machine.Await(std::chrono::seconds(1));
  }
}

std::uint16_t ResidentPort::ReceiveWithWait(Machine& machine, Uart& uart) {
  if (!WaitForByte(machine, uart)) return serial_status::kReceiveTimedOut;
  std::uint16_t byte = received.front();
  received.pop_front();
  return byte;
}

std::uint16_t ResidentPort::Status(Uart& uart) {
  Pump(uart);
  // Data ready is rebuilt from the queue, since Pump has usually emptied the UART.
  std::uint8_t line = static_cast<std::uint8_t>(uart.Read(uart::kLineStatus) & ~uart::kDataReady);
  if (!received.empty()) line |= uart::kDataReady;
  return MakeWord(line, uart.Read(uart::kModemStatus));
}

}  // namespace pc
