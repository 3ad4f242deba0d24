// The emulated PC that the line toolkit's serial code runs on: 1 MiB of real-mode memory with
// the interrupt vector table at 0000:0000, an I/O bus carrying the first 8259 and the
// attached UARTs, the CPU's interrupt flag, and the BIOS and DOS services the toolkit calls
// (interrupts 0x10, 0x14, 0x15 and 0x21).
//
// Emulated code lies at far addresses: a vector that points at a routine runs it. Hardware
// interrupts are taken at every instruction boundary the program shows us (each port access,
// each interrupt call, enabling or disabling interrupts, a pause): when a UART asks (IER bit 0,
// OUT2 on, a byte in its receive buffer), its IRQ is unmasked and not blocked by one in
// service, and interrupts are enabled. A byte that arrives while they are disabled is taken
// when they are enabled again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/pic.h"
#include "pc/registers.h"
#include "pc/services.h"
#include "pc/uart.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"

namespace pc {

class DosServices;
class FossilDriver;
class ExtendedSerialServices;

struct MachineOptions {
  // Whether a FOSSIL driver and an extended serial-services driver can be loaded.
  bool fossil_driver = true;
  bool extended_services = true;
  // The local screen of the video BIOS; standard output when empty.
  std::function<void(char)> teletype;
  // The multitasker's time-slice release; sched_yield when empty.
  std::function<void()> release_time_slice;
};

class Machine {
 public:
  using Routine = std::function<void(Registers&)>;

  // Which resident program answers interrupt 0x14.
  enum class SerialServices { kBios, kFossil, kExtended };

  // Every wait of the emulated PC (transmit waits, receive waits, a hang-up, its wires' looks)
  // is timed on `clock`, which must outlive the machine and its wires; a test's clock makes
  // them take no time or the time the test gives.
  Machine(const platform::DosPaths& paths, platform::FileSystem& file_system,
          const platform::Clock& clock, MachineOptions options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Memory.
  std::uint8_t ReadByte(FarPointer at) const;
  void WriteByte(FarPointer at, std::uint8_t value);
  std::uint16_t ReadWord(FarPointer at) const;
  void WriteWord(FarPointer at, std::uint16_t value);
  std::string ReadBytes(FarPointer at, std::size_t count) const;
  void WriteBytes(FarPointer at, std::string_view bytes);
  // A block of conventional memory for a program's buffers, paragraph-aligned at offset 0. A
  // block above 64 KiB or beyond the memory left is std::errc::not_enough_memory.
  FarPointer Allocate(std::size_t bytes, std::error_code& error);

  // The interrupt vector table itself (DOS functions 0x35 and 0x25 read and write it).
  FarPointer VectorAt(std::uint8_t number) const;
  void SetVectorAt(std::uint8_t number, FarPointer address);
  // Places emulated code; the address stays unique for the machine's life.
  FarPointer AddRoutine(Routine routine);
  void RemoveRoutine(FarPointer address);

  // The I/O bus. A port that no device answers reads 0xFF.
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // The CPU.
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled() const { return interrupts_enabled_; }
  // INT n: runs whatever the vector points at, with interrupts disabled as the CPU does.
  void Interrupt(std::uint8_t number, Registers& registers);
  // Lets the hardware move bytes and raise its interrupts.
  void Poll();
  // Waits on the machine's clock, then lets the hardware run.
  void Pause(std::chrono::microseconds duration);
  // Waits until a serial port's wire may have news for its UART (a byte for a free receive
  // buffer, room for a held transmit byte, a hang-up) or the limit has passed, then lets the
  // hardware run. The wait blocks in the kernel; wires that cannot be waited on are looked at
  // again after a short sleep. Gives how long it waited, by the machine's clock.
  std::chrono::microseconds Await(std::chrono::microseconds limit);

  // A UART at `base` (registers base to base + 7) on the IRQ line, known to the resident
  // serial drivers as port `port_number` (1 = COM1). Attaching the same number again replaces
  // the port.
  Uart& AttachSerialPort(int port_number, std::uint16_t base, int irq, std::unique_ptr<Wire> wire);
  Uart* SerialPort(int port_number);
  Pic& pic() { return pic_; }

  // Loads the resident driver the board is set up for onto interrupt 0x14, as its start-up
  // files would. False (and the BIOS keeps answering) when that driver is not available.
  bool LoadSerialServices(SerialServices which);

  const MachineOptions& options() const { return options_; }
  const platform::Clock& clock() const { return clock_; }

 private:
  struct SerialPortSlot {
    std::uint16_t base = 0;
    std::optional<int> irq;  // the line of the first interrupt controller it requests on
    std::unique_ptr<Uart> uart;
  };

  void DeliverInterrupts();
  void ServiceDevices();
  void RunVector(std::uint8_t number, Registers& registers);
  SerialPortSlot* PortAt(std::uint16_t io_port);
  void InstallBios();

  const platform::Clock& clock_;
  MachineOptions options_;
  std::vector<std::uint8_t> memory_;
  std::uint32_t next_free_paragraph_;
  std::map<std::uint32_t, std::shared_ptr<Routine>> routines_;
  std::uint32_t next_routine_ = 0;
  Pic pic_;
  std::map<int, SerialPortSlot> serial_ports_;
  bool interrupts_enabled_ = true;
  bool delivering_ = false;
  std::unique_ptr<DosServices> dos_;
  std::unique_ptr<FossilDriver> fossil_;
  std::unique_ptr<ExtendedSerialServices> extended_;
  FarPointer fossil_entry_;
  FarPointer extended_entry_;
  FarPointer bios_serial_entry_;
};

}  // namespace pc
