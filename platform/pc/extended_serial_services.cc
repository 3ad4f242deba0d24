/*
 * Answers a program's serial port calls: the function number comes in AH, the arguments in other
 * registers, and results go back in the same Registers. Each call finds the port's Uart and its
 * ResidentPort, which holds the buffered bytes and flow control state between calls. Functions
 * without a case leave the registers as they were.
 */
#include "platform/pc/extended_serial_services.h"

#include <algorithm>
#include <array>

#include "platform/pc/machine.h"

namespace platform::pc {

// Turns a rate number into bits per second: 0 gives 110, 7 gives 9600, 11 gives 115200. Numbers
// outside the table give 0, which the caller takes as no speed.
long RateNumberSpeed(int rate) {
  static constexpr std::array<long, 12> kSpeeds = {110,  150,  300,   600,   1200,  2400,
                                                   4800, 9600, 19200, 38400, 57600, 115200};
  if (rate < 0 || rate >= static_cast<int>(kSpeeds.size())) return 0;
  return kSpeeds[static_cast<std::size_t>(rate)];
}

namespace {

// Reads the register first so that the other modem control bits keep their state.
void SetModemControlBit(Uart& uart, std::uint8_t bit, bool on) {
  std::uint8_t value = uart.Read(uart::kModemControl);
  uart.Write(uart::kModemControl, static_cast<std::uint8_t>(on ? (value | bit) : (value & ~bit)));
}

}  // namespace

void ExtendedSerialServices::Call(Registers& registers) {
  int number = registers.dx + 8;
  Uart* uart = machine_.SerialPort(number);
  if (uart == nullptr) {
    registers.set_ah(0x80);  // no such port: time-out status
    return;
  }
  ResidentPort& port = ports_[number];
  // Pumped before the function is chosen, so status, receive and room answers reflect the port as
  // it is now.
  port.Pump(*uart);
  switch (registers.ah()) {
    case 0x02:
      registers.ax = port.ReceiveWithWait(machine_, *uart);
      break;
    case 0x03:
      registers.ax = port.Status(*uart);
      break;
    case 0x04: {
      long speed = RateNumberSpeed(registers.cl());
      // Builds the line control byte: CH gives the word length bits, BL the stop bit, BH the
      // parity. CH 3, BL 0, BH 2 gives 0x03 | 0x18 = 0x1B.
      std::uint8_t format =
          static_cast<std::uint8_t>((registers.ch() & 0x03) | ((registers.bl() & 0x01) << 2) |
                                    (registers.bh() == 1   ? 0x08
                                     : registers.bh() == 2 ? 0x18
                                                           : 0));
      // While the divisor latch is on, the data and interrupt enable registers take the divisor:
      // 9600 gives 12, so low byte 12 and high byte 0. An unknown rate keeps the old divisor.
      // Writing the format afterwards turns the latch off.
      if (speed > 0) {
        std::uint16_t divisor = static_cast<std::uint16_t>(115200L / speed);
        uart->Write(uart::kLineControl, uart::kDivisorLatch);
        uart->Write(uart::kData, LowByte(divisor));
        uart->Write(uart::kInterruptEnable, HighByte(divisor));
      }
      uart->Write(uart::kLineControl, format);
      registers.ax = port.Status(*uart);
      break;
    }
    case 0x0B:
      SetModemControlBit(*uart, uart::kDtr, false);
      break;
    case 0x13:
      SetModemControlBit(*uart, uart::kDtr, true);
      break;
    case 0x0E: {
      // Takes no more than fits and reports the count in AX, so the caller must offer the rest
      // again: CX 100 with room for 40 gives 40.
      std::size_t count = std::min<std::size_t>(registers.cx, port.TransmitRoom());
      std::string bytes = machine_.ReadBytes(FarPointer{registers.es, registers.bx}, count);
      for (char c : bytes) port.transmit.push_back(static_cast<std::uint8_t>(c));
      port.Pump(*uart);
      registers.ax = static_cast<std::uint16_t>(count);
      break;
    }
    case 0x12:
      registers.ax = static_cast<std::uint16_t>(port.TransmitRoom());
      break;
    case 0x1E:  // the port is taken into service with DTR, RTS and OUT2 on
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

}  // namespace platform::pc
