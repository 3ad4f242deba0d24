// The built-in serial port driver: one 8250/16450 port on the emulated PC, receiving by
// interrupt into a ring and sending by polling, one byte at a time. Beside it, the machine
// services the line toolkit needs close to the hardware: the time-slice release, the length
// of a file through DOS and teletype output on the local screen.
//
// The driver state is owned by the caller. While installed, the port's interrupt vector points
// at the driver's receive handler, so the state must outlive the installation; going out of
// scope removes the driver first.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/machine.h"

namespace line {

inline constexpr std::size_t kReceiveRingSize = 1152;
inline constexpr std::size_t kNameBufferSize = 128;  // 127 characters and a NUL
// How long a transmit wait (transmitter empty, CTS) lasts before the byte is dropped.
inline constexpr std::chrono::milliseconds kTransmitWaitLimit{2000};

struct SerialDriver {
  explicit SerialDriver(pc::Machine& pc);
  ~SerialDriver();
  SerialDriver(const SerialDriver&) = delete;
  SerialDriver& operator=(const SerialDriver&) = delete;

  pc::Machine& machine;
  std::uint16_t port_number = 2;
  std::uint16_t base_address = 0x2F8;
  std::uint8_t vector_number = 0x0B;
  std::uint8_t cts_wait = 1;
  std::uint8_t pic_mask = 0xF7;
  std::uint16_t write_index = 0;
  std::uint16_t read_index = 0;
  std::array<std::uint8_t, kReceiveRingSize> receive_ring{};
  pc::FarPointer saved_vector;
  pc::FarPointer name_buffer;  // kNameBufferSize bytes of the machine's memory
  pc::FarPointer receive_handler;
  bool installed = false;
  bool on_first_controller = true;  // the IRQ is 0 to 7: the driver took its vector
};

// Takes over the port's interrupt and starts reception. `flow` is the channel's flow-control
// setting (0 off, 1 on, 2 slow); on and slow both wait for CTS before each byte. Only IRQs 0 to
// 7, those of the first interrupt controller, are served: on any other the driver takes no
// vector and leaves the mask register alone, and receives nothing.
void InstallSerialDriver(SerialDriver& driver, int port_number, int base_address, int irq,
                         int flow);
void RemoveSerialDriver(SerialDriver& driver);
// Sends every byte in order. Each byte waits for the transmitter and, with the CTS wait on,
// for CTS; a wait that lasts kTransmitWaitLimit drops that byte and the rest of the text, and
// the answer is false.
bool SerialSend(SerialDriver& driver, std::string_view text);
// The next received byte, or 0 when none is waiting.
int SerialReceive(SerialDriver& driver);
int SerialWaiting(SerialDriver& driver);
int SerialCarrier(SerialDriver& driver);
// Modem control bit 0 (DTR) becomes `value` (0 or 1); bit 1 (RTS) becomes `value` (0 or 2).
void SerialSetDtr(SerialDriver& driver, int value);
void SerialSetRts(SerialDriver& driver, int value);

// A buffer of the toolkit in the emulated PC's memory; an emulated PC with no memory left is a
// fatal error (toolkit::Fatal).
pc::FarPointer BufferInMachine(pc::Machine& machine, std::size_t bytes);

// Interrupt 0x15 with AX = 0x1000: gives the rest of the time slice to a multitasker.
void ReleaseTimeSlice(pc::Machine& machine);
// The length of a file, asked of DOS with the file shared: 0 for a missing or empty file and
// for any failure besides a missing directory, which gives -1. A name longer than 127
// characters or holding a NUL cannot be handed to DOS and gives 0.
std::int32_t FileLength(SerialDriver& driver, std::string_view name);
// Interrupt 0x10, function 0x0E, page 0: one character on the local screen.
void LocalTeletype(pc::Machine& machine, char character);

}  // namespace line
