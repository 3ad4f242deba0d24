/*
 * Serves the extended serial calls for one port at a time: Call finds the UART, brings the port's
 * buffers up to date with it, then acts on AH. Buffers and flow-control state live in a per-port
 * record made on first use, while line format, speed and modem control go straight to the UART's
 * registers.
 */
#include "pc/extended_serial_services.h"

#include <algorithm>
#include <array>

#include "pc/machine.h"

namespace pc {

namespace {

// Reads the register back first, so that the other modem-control outputs keep their state.
void SetModemControlBit(Uart& uart, std::uint8_t bit, bool on) {
  std::uint8_t value = uart.Read(uart::kModemControl);
  uart.Write(uart::kModemControl, static_cast<std::uint8_t>(on ? (value | bit) : (value & ~bit)));
}

}  // namespace

void ExtendedSerialServices::Call(Registers& registers) {
  int number = registers.dx + extended::kPortInDxOffset;
  Uart* uart = machine_.SerialPort(number);
  if (uart == nullptr) {
    registers.set_ah(extended::kNoSuchPort);
    return;
  }
  ResidentPort& port = ports_[number];
  // Done before the function is chosen, so that receive, status and free room reflect bytes the
  // UART has already moved.
  port.Pump(*uart);
  switch (registers.ah()) {
    case extended::kReceive:
      registers.ax = port.ReceiveWithWait(machine_, *uart);
      break;
    case extended::kStatus:
      registers.ax = port.Status(*uart);
      break;
    case extended::kInitialise: {
      long speed = RateCodeSpeed(registers.cl());
      // Packs the line-control byte: CH = 2, BL = 0 and BH = 2 (7 bits, one stop, even parity)
      // give 0x02 | 0x00 | 0x18 = 0x1A.
      std::uint8_t format =
          static_cast<std::uint8_t>((registers.ch() & 0x03) | ((registers.bl() & 0x01) << 2) |
                                    (registers.bh() == 1   ? 0x08
                                     : registers.bh() == 2 ? 0x18
                                                           : 0));
      // A rate number that yields no speed leaves the divisor as it was and changes only the
      // format.
      if (speed > 0) {
        std::uint16_t divisor = static_cast<std::uint16_t>(kUartClock / speed);
        // While the latch bit is set, the data and interrupt-enable registers take the divisor's
        // two halves. Writing the format below clears the bit and gives them back their usual
        // roles.
        uart->Write(uart::kLineControl, uart::kDivisorLatch);
        uart->Write(uart::kData, LowByte(divisor));
        uart->Write(uart::kInterruptEnable, HighByte(divisor));
      }
      uart->Write(uart::kLineControl, format);
      registers.ax = port.Status(*uart);
      break;
    }
    case extended::kLowerDtr:
      SetModemControlBit(*uart, uart::kDtr, false);
      break;
    case extended::kRaiseDtr:
      SetModemControlBit(*uart, uart::kDtr, true);
      break;
    case extended::kQueueText: {
      // Takes only what fits: CX = 100 with 30 bytes free queues 30 and returns 30, leaving the
      // rest to the caller.
      std::size_t count = std::min<std::size_t>(registers.cx, port.TransmitRoom());
      std::string bytes = machine_.ReadBytes(FarPointer{registers.es, registers.bx}, count);
      for (char c : bytes) port.transmit.push_back(static_cast<std::uint8_t>(c));
      port.Pump(*uart);
      registers.ax = static_cast<std::uint16_t>(count);
      break;
    }
    case extended::kTransmitRoom:
      registers.ax = static_cast<std::uint16_t>(port.TransmitRoom());
      break;
    case extended::kFlowControl:  // the port is taken into service with DTR, RTS and OUT2 on
      port.active = true;
      uart->Write(uart::kModemControl,
                  static_cast<std::uint8_t>(uart->Read(uart::kModemControl) | uart::kDtr |
                                            uart::kRts | uart::kOut2));
      port.cts_flow = registers.bx != 0;
      break;
    default:
      break;
  }
}

}  // namespace pc
