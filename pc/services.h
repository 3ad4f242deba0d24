// The service numbers of the emulated PC, named once: the interrupts, the functions of the
// FOSSIL driver, of the extended serial services and of DOS that the line toolkit calls, the
// status bits they answer with, the UART's clock and the serial-services speed codes. Both the
// toolkit's side (line/) and the emulated side (pc/) use these names.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

inline constexpr std::uint8_t kVideoInterrupt = 0x10;
inline constexpr std::uint8_t kSerialInterrupt = 0x14;
inline constexpr std::uint8_t kSystemInterrupt = 0x15;
inline constexpr std::uint8_t kDosInterrupt = 0x21;

// The divisor latch of a UART divides this clock: divisor 1 is 115,200 bit/s.
inline constexpr long kUartClock = 115200;

// Video BIOS, interrupt 0x10.
namespace video {
inline constexpr std::uint8_t kTeletype = 0x0E;  // AL the character, BH the page
}

// System services, interrupt 0x15.
namespace system_services {
inline constexpr std::uint16_t kReleaseTimeSlice = 0x1000;  // in AX
inline constexpr std::uint8_t kNotSupported = 0x86;         // AH, with the carry set
}  // namespace system_services

// The status word of the BIOS serial layout, answered by both serial drivers: AH the line
// status, AL the modem status.
namespace serial_status {
inline constexpr std::uint8_t kDataWaiting = 0x01;         // AH bit 0
inline constexpr std::uint8_t kTimedOut = 0x80;            // AH bit 7: no byte, the carrier is gone
inline constexpr std::uint8_t kCarrier = 0x80;             // AL bit 7
inline constexpr std::uint16_t kReceiveTimedOut = 0x8000;  // AX of a receive that got nothing
}  // namespace serial_status

// The FOSSIL driver on interrupt 0x14: port DX = port number - 1.
namespace fossil {
inline constexpr std::uint8_t kReceiveWithWait = 0x02;
inline constexpr std::uint8_t kStatus = 0x03;
inline constexpr std::uint8_t kInitialise = 0x04;
inline constexpr std::uint8_t kDeinitialise = 0x05;
inline constexpr std::uint8_t kPeek = 0x0C;
inline constexpr std::uint8_t kFlowControl = 0x0F;

inline constexpr std::uint16_t kSignature = 0x1954;       // AX after initialising
inline constexpr std::uint16_t kNothingWaiting = 0xFFFF;  // AX of a peek at nothing
inline constexpr std::uint8_t kCtsRtsFlow = 0x02;         // flow control, AL bit 1
inline constexpr std::uint8_t kStatusAlwaysSet = 0x08;    // AL bit 3 of every status
inline constexpr std::uint8_t kHighestFunction = 0x1B;
inline constexpr std::uint8_t kRevision = 5;
inline constexpr int kFirstPortInDx = 1;  // DX 0 is port 1
}  // namespace fossil

// The extended serial services on interrupt 0x14, for ports 9 and above: DX = port number - 8.
namespace extended {
inline constexpr std::uint8_t kReceive = 0x02;
inline constexpr std::uint8_t kStatus = 0x03;
inline constexpr std::uint8_t kInitialise = 0x04;  // CL rate code, CH word length, BX format
inline constexpr std::uint8_t kLowerDtr = 0x0B;
inline constexpr std::uint8_t kQueueText = 0x0E;     // CX bytes at ES:BX; AX how many taken
inline constexpr std::uint8_t kTransmitRoom = 0x12;  // AX free bytes
inline constexpr std::uint8_t kRaiseDtr = 0x13;
inline constexpr std::uint8_t kFlowControl = 0x1E;  // BX 0 off, 10 on, 20 slow

inline constexpr std::uint8_t kEightDataBits = 3;  // CH of initialise
inline constexpr int kFlowControlStep = 10;        // BX = 10 x the channel's flow setting
inline constexpr std::uint8_t kNoSuchPort = 0x80;  // AH
inline constexpr int kFirstPort = 9;
inline constexpr int kPortInDxOffset = 8;  // DX 1 is port 9
}  // namespace extended

// The serial-services speed codes: code n runs at kRateSpeeds[n] bit/s.
inline constexpr std::array<long, 12> kRateSpeeds = {110,  150,  300,   600,   1200,  2400,
                                                     4800, 9600, 19200, 38400, 57600, 115200};
// The code the toolkit sends for a speed it has no exact code for (300 bit/s); it names only
// the codes from 1,200 to 57,600.
inline constexpr int kDefaultRateCode = 2;
inline constexpr int kLowestNamedRateCode = 4;
inline constexpr int kHighestNamedRateCode = 10;

// The speed of a rate code, 0 for a code outside the table.
constexpr long RateCodeSpeed(int code) {
  if (code < 0 || code >= static_cast<int>(kRateSpeeds.size())) return 0;
  return kRateSpeeds[static_cast<std::size_t>(code)];
}

// The code the toolkit asks for at a speed, by exact match.
constexpr int RateCodeFor(long speed) {
  for (int code = kLowestNamedRateCode; code <= kHighestNamedRateCode; ++code) {
    if (kRateSpeeds[static_cast<std::size_t>(code)] == speed) return code;
  }
  return kDefaultRateCode;
}

// DOS, interrupt 0x21 (function in AH).
namespace dos_function {
inline constexpr std::uint8_t kSetVector = 0x25;  // AL vector, DS:DX the routine
inline constexpr std::uint8_t kGetVector = 0x35;  // AL vector; ES:BX the routine
inline constexpr std::uint8_t kOpen = 0x3D;       // AL access and sharing, DS:DX the name
inline constexpr std::uint8_t kClose = 0x3E;      // BX the handle
inline constexpr std::uint8_t kSeek = 0x42;       // AL whence, BX the handle, CX:DX the offset

inline constexpr std::uint8_t kReadOnlyDenyNone = 0x40;  // AL of open
inline constexpr std::uint8_t kFromEnd = 0x02;           // AL of seek
}  // namespace dos_function

}  // namespace pc
