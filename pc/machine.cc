/*
 * Runs the emulated PC. Handlers are C++ routines kept by linear address, and RunVector follows a
 * vector in emulated memory to one of them, so a program replaces a handler by rewriting its
 * vector. Port accesses, software interrupts and changes of the interrupt flag lead to
 * DeliverInterrupts, which services the UARTs, passes their requests to the interrupt controller
 * and runs the handlers. Handlers use the same ports themselves, so two flags keep delivery from
 * nesting. The constructor has to create the DOS and serial drivers before InstallBios, which
 * gives entry points only to the serial drivers that exist.
 */
#include "pc/machine.h"

#include <sched.h>

#include <cstdio>

#include "pc/dos_services.h"
#include "pc/extended_serial_services.h"
#include "pc/fossil_driver.h"

namespace pc {

namespace {

constexpr std::size_t kMemorySize = 1 << 20;
// Programs get memory from segment 0x1000 up to the video memory at 0xA000.
constexpr std::uint32_t kFirstProgramParagraph = 0x1000;
constexpr std::uint32_t kEndOfProgramMemory = 0xA000;
// Emulated code is placed in the ROM area, one byte per entry point.
constexpr std::uint32_t kFirstRoutine = 0xE0000;
constexpr std::uint32_t kRoutineSpace = 0x20000;
// A handler that never quiets its device must not hold the program for ever.
constexpr int kDeliveryLimit = 4096;

// Gives the form with the smallest offset: 0xE0012 becomes E001:0002.
FarPointer FromLinear(std::uint32_t linear) {
  return FarPointer{static_cast<std::uint16_t>(linear >> 4),
                    static_cast<std::uint16_t>(linear & 0x0F)};
}

}  // namespace

Machine::Machine(const platform::DosPaths& paths, platform::FileSystem& file_system,
                 const platform::Clock& clock, MachineOptions options)
    : clock_(clock),
      options_(std::move(options)),
      memory_(kMemorySize, 0),
      next_free_paragraph_(kFirstProgramParagraph) {
  if (!options_.teletype) {
    options_.teletype = [](char c) {
      std::fputc(static_cast<unsigned char>(c), stdout);
      std::fflush(stdout);
    };
  }
  if (!options_.release_time_slice) options_.release_time_slice = [] { sched_yield(); };
  dos_ = std::make_unique<DosServices>(*this, paths, file_system);
  if (options_.fossil_driver) fossil_ = std::make_unique<FossilDriver>(*this);
  if (options_.extended_services) extended_ = std::make_unique<ExtendedSerialServices>(*this);
  InstallBios();
}

// Defined here, where the driver classes are complete; the header only declares them, and their
// unique_ptr members could not be destroyed there.
Machine::~Machine() = default;

void Machine::InstallBios() {
  // Every vector starts at a bare IRET: a routine-less address does nothing.
  FarPointer iret = FromLinear(kFirstRoutine + kRoutineSpace - 1);
  // Counted in an int, since an 8-bit counter would wrap from 255 to 0 and never end the loop.
  for (int number = 0; number < 256; ++number) SetVectorAt(static_cast<std::uint8_t>(number), iret);
  // An unexpected hardware interrupt is masked and acknowledged, as the BIOS does.
  for (int irq = 0; irq < 8; ++irq) {
    SetVectorAt(static_cast<std::uint8_t>(kFirstIrqVector + irq),
                AddRoutine([this, irq](Registers&) {
                  // For IRQ 3 this sets bit 3 (0x08) and keeps the other lines' masks. The
                  // end-of-interrupt that follows takes the line out of service, so it does not go
                  // on blocking others.
                  Out(kPicMaskPort, static_cast<std::uint8_t>(In(kPicMaskPort) | (1 << irq)));
                  Out(kPicCommandPort, kEndOfInterrupt);
                }));
  }
  SetVectorAt(kVideoInterrupt, AddRoutine([this](Registers& r) {
                if (r.ah() == video::kTeletype) options_.teletype(static_cast<char>(r.al()));
              }));
  // The BIOS serial services of this PC answer no request: the toolkit talks to its ports
  // through its own driver, a FOSSIL driver or the extended services.
  bios_serial_entry_ = AddRoutine([](Registers& r) { r.set_ah(serial_status::kTimedOut); });
  SetVectorAt(kSerialInterrupt, bios_serial_entry_);
  SetVectorAt(kSystemInterrupt, AddRoutine([this](Registers& r) {
                if (r.ax == system_services::kReleaseTimeSlice) {
                  options_.release_time_slice();
                } else {
                  r.set_ah(system_services::kNotSupported);
                  r.set_carry(true);
                }
              }));
  SetVectorAt(kDosInterrupt, AddRoutine([this](Registers& r) { dos_->Call(r); }));
  // Only the address is kept; the driver answers nothing until LoadSerialServices points the
  // serial vector at it.
  if (fossil_) fossil_entry_ = AddRoutine([this](Registers& r) { fossil_->Call(r); });
  if (extended_) extended_entry_ = AddRoutine([this](Registers& r) { extended_->Call(r); });
}

std::uint8_t Machine::ReadByte(FarPointer at) const { return memory_[at.Linear()]; }

void Machine::WriteByte(FarPointer at, std::uint8_t value) { memory_[at.Linear()] = value; }

std::uint16_t Machine::ReadWord(FarPointer at) const {
  // The offset wraps within the segment, so a word at offset 0xFFFF has its high byte at offset 0.
  FarPointer next{at.segment, static_cast<std::uint16_t>(at.offset + 1)};
  return MakeWord(ReadByte(next), ReadByte(at));
}

void Machine::WriteWord(FarPointer at, std::uint16_t value) {
  WriteByte(at, LowByte(value));
  WriteByte(FarPointer{at.segment, static_cast<std::uint16_t>(at.offset + 1)}, HighByte(value));
}

std::string Machine::ReadBytes(FarPointer at, std::size_t count) const {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<char>(
        ReadByte(FarPointer{at.segment, static_cast<std::uint16_t>(at.offset + i)}));
  }
  return bytes;
}

void Machine::WriteBytes(FarPointer at, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    WriteByte(FarPointer{at.segment, static_cast<std::uint16_t>(at.offset + i)},
              static_cast<std::uint8_t>(bytes[i]));
  }
}

FarPointer Machine::Allocate(std::size_t bytes, std::error_code& error) {
  // Rounds up to whole 16-byte paragraphs: 20 bytes take two, so a first block at 1000:0000 puts
  // the next at 1002:0000. Blocks are handed out in rising order and there is no way to give one
  // back.
  std::uint32_t paragraphs = static_cast<std::uint32_t>((bytes + 15) / 16);
  if (bytes > 0xFFFF || next_free_paragraph_ + paragraphs > kEndOfProgramMemory) {
    error = std::make_error_code(std::errc::not_enough_memory);
    return {};
  }
  error.clear();
  FarPointer block{static_cast<std::uint16_t>(next_free_paragraph_), 0};
  next_free_paragraph_ += paragraphs;
  return block;
}

// A vector is four bytes, offset word first and segment word second: interrupt 0x14 lies at
// 0000:0050.
FarPointer Machine::VectorAt(std::uint8_t number) const {
  FarPointer entry{0, static_cast<std::uint16_t>(number * 4)};
  FarPointer segment_word{0, static_cast<std::uint16_t>(number * 4 + 2)};
  return FarPointer{ReadWord(segment_word), ReadWord(entry)};
}

void Machine::SetVectorAt(std::uint8_t number, FarPointer address) {
  WriteWord(FarPointer{0, static_cast<std::uint16_t>(number * 4)}, address.offset);
  WriteWord(FarPointer{0, static_cast<std::uint16_t>(number * 4 + 2)}, address.segment);
}

FarPointer Machine::AddRoutine(Routine routine) {
  std::uint32_t linear = kFirstRoutine + next_routine_;
  // The modulus leaves out the last address of the area, which stands for the bare IRET and must
  // stay without a routine.
  next_routine_ = (next_routine_ + 1) % (kRoutineSpace - 1);
  routines_[linear] = std::make_shared<Routine>(std::move(routine));
  return FromLinear(linear);
}

void Machine::RemoveRoutine(FarPointer address) { routines_.erase(address.Linear()); }

Machine::SerialPortSlot* Machine::PortAt(std::uint16_t io_port) {
  for (auto& [number, slot] : serial_ports_) {
    if (io_port >= slot.base && io_port < slot.base + 8) return &slot;
  }
  return nullptr;
}

std::uint8_t Machine::In(std::uint16_t port) {
  // Interrupts come before the read, so the program sees the device as a handler has left it.
  DeliverInterrupts();
  if (port == kPicCommandPort || port == kPicMaskPort) return pic_.Read(port);
  if (SerialPortSlot* slot = PortAt(port)) return slot->uart->Read(port - slot->base);
  return 0xFF;
}

void Machine::Out(std::uint16_t port, std::uint8_t value) {
  if (port == kPicCommandPort || port == kPicMaskPort) {
    pic_.Write(port, value);
  } else if (SerialPortSlot* slot = PortAt(port)) {
    slot->uart->Write(port - slot->base, value);
  }
  // Comes after the write, since the write itself can release an interrupt, for instance by
  // unmasking its line or ending the one in service.
  DeliverInterrupts();
}

void Machine::DisableInterrupts() {
  // Whatever is already waiting is taken before the flag closes; otherwise it would be held until
  // interrupts are enabled again.
  DeliverInterrupts();
  interrupts_enabled_ = false;
}

void Machine::EnableInterrupts() {
  interrupts_enabled_ = true;
  DeliverInterrupts();
}

void Machine::Interrupt(std::uint8_t number, Registers& registers) {
  DeliverInterrupts();
  RunVector(number, registers);
  // The routine ran with interrupts disabled, so requests that arose meanwhile are taken here.
  DeliverInterrupts();
}

void Machine::RunVector(std::uint8_t number, Registers& registers) {
  auto found = routines_.find(VectorAt(number).Linear());
  // No routine at the address acts as a bare IRET: the registers come back unchanged.
  if (found == routines_.end()) return;
  std::shared_ptr<Routine> routine = found->second;  // it may remove itself while it runs
  bool enabled = interrupts_enabled_;
  interrupts_enabled_ = false;
  (*routine)(registers);
  interrupts_enabled_ = enabled;  // IRET restores the flags
}

void Machine::Poll() {
  // Called directly because DeliverInterrupts returns at once while interrupts are disabled, and
  // bytes have to move even then.
  ServiceDevices();
  DeliverInterrupts();
}

void Machine::Pause(std::chrono::microseconds duration) {
  clock_.Sleep(duration);
  Poll();
}

std::chrono::microseconds Machine::Await(std::chrono::microseconds limit) {
  // Moves what has already arrived before the watches are gathered, so that they describe what the
  // UARTs still wait for.
  ServiceDevices();
  WaitSet waits;
  for (auto& [number, slot] : serial_ports_) slot.uart->Watch(waits);
  std::chrono::microseconds waited{0};
  if (waits.watches.empty()) {
    // With nothing to watch the machine just sleeps, but no longer than the wires allow before
    // they are looked at again.
    waited = std::min(limit, waits.longest);
    clock_.Sleep(waited);
  } else {
    waited = WaitForAny(waits, clock_, limit);
  }
  Poll();
  return waited;
}

void Machine::ServiceDevices() {
  std::uint8_t requests = 0;
  for (auto& [number, slot] : serial_ports_) {
    // Ports without an IRQ line are serviced too, as programs may poll them.
    slot.uart->Service();
    if (slot.irq && slot.uart->InterruptRequest())
      requests = static_cast<std::uint8_t>(requests | (1 << *slot.irq));
  }
  // Replaces the whole set of requests, so a line drops once its UART stops asking.
  pic_.SetRequests(requests);
}

void Machine::DeliverInterrupts() {
  // The second test matters when a handler enables interrupts itself: its next port access would
  // otherwise start a delivery inside this one.
  if (!interrupts_enabled_ || delivering_) return;
  delivering_ = true;
  for (int round = 0; round < kDeliveryLimit; ++round) {
    // Repeated each round, because the handler just run may have emptied one UART while another
    // began to ask.
    ServiceDevices();
    auto irq = pic_.Pending();
    if (!irq) break;
    pic_.Acknowledge(*irq);
    Registers scratch;
    RunVector(static_cast<std::uint8_t>(kFirstIrqVector + *irq), scratch);
  }
  delivering_ = false;
}

Uart& Machine::AttachSerialPort(int port_number, std::uint16_t base, int irq,
                                std::unique_ptr<Wire> wire) {
  SerialPortSlot& slot = serial_ports_[port_number];
  slot.base = base;
  // IRQs 8 to 15 are the second controller's, which this PC leaves out: their requests reach
  // no line of the first.
  slot.irq = irq >= 0 && irq < 8 ? std::optional<int>(irq) : std::nullopt;
  slot.uart = std::make_unique<Uart>(std::move(wire));
  // The reference holds until this port number is attached again, which destroys the UART.
  return *slot.uart;
}

Uart* Machine::SerialPort(int port_number) {
  auto found = serial_ports_.find(port_number);
  return found == serial_ports_.end() ? nullptr : found->second.uart.get();
}

bool Machine::LoadSerialServices(SerialServices which) {
  switch (which) {
    case SerialServices::kBios:
      SetVectorAt(kSerialInterrupt, bios_serial_entry_);
      return true;
    case SerialServices::kFossil:
      // Returning before the vector is touched leaves the current driver answering.
      if (!fossil_) return false;
      SetVectorAt(kSerialInterrupt, fossil_entry_);
      return true;
    case SerialServices::kExtended:
      if (!extended_) return false;
      SetVectorAt(kSerialInterrupt, extended_entry_);
      return true;
  }
  return false;
}

}  // namespace pc
