#include "line/serial_driver.h"

#include "pc/dos_services.h"
#include "toolkit/errors.h"

namespace line {

using pc::FarPointer;
using pc::Machine;
using pc::Registers;
namespace uart = pc::uart;
namespace dos_function = pc::dos_function;

namespace {

constexpr std::uint16_t kPicCommand = pc::kPicCommandPort;
constexpr std::uint16_t kPicMask = pc::kPicMaskPort;

// Uses whatever base the driver holds now, so the header's default 0x2F8 applies until
// installation sets another. Base 0x3F8 with offset 3 gives port 0x3FB.
std::uint16_t Register(const SerialDriver& driver, int offset) {
  return static_cast<std::uint16_t>(driver.base_address + offset);
}

// The PC's first interrupt controller has IRQs 0 to 7 on vectors 0x08 to 0x0F; any other
// number names no line of it (8 to 15 are the second controller's, which the driver does not
// serve), and the vector it would give is one of the BIOS's own services.
bool OnFirstController(int irq) { return irq >= 0 && irq < 8; }

// The controller's mask with only the IRQ's bit clear; all bits set, so that the mask register
// is left as it was, for an IRQ it has no bit for.
std::uint8_t PicMask(int irq) {
  return OnFirstController(irq) ? static_cast<std::uint8_t>(~(1 << irq)) : std::uint8_t{0xFF};
}

// Keeps an index within 0 to 1151: cell 1151 is followed by cell 0.
std::uint16_t NextCell(std::uint16_t index) {
  return static_cast<std::uint16_t>((index + 1) % kReceiveRingSize);
}

// One byte per interrupt: read it, store it unless the ring is full, acknowledge.
void ReceiveInterrupt(SerialDriver& driver) {
  std::uint8_t byte = driver.machine.In(Register(driver, uart::kData));
  std::uint16_t next = NextCell(driver.write_index);
  if (next != driver.read_index) {  // a full ring keeps its 1,151 bytes and drops the new one
    driver.receive_ring[driver.write_index] = byte;
    driver.write_index = next;
  }
  driver.machine.Out(kPicCommand, pc::kEndOfInterrupt);
}

// Waits for a status bit; false when it stays clear for the whole transmit wait limit. The
// machine blocks until the wire may have changed, so a stalled caller costs no time.
bool WaitForBit(SerialDriver& driver, int offset, std::uint8_t bit) {
  // Adds up the time Await reports and asks just for the remainder: after 500 ms the next call may
  // block for 1500 ms. The bit is tested before the limit, so one that comes up during the last
  // wait still counts.
  std::chrono::microseconds waited{0};
  while ((driver.machine.In(Register(driver, offset)) & bit) == 0) {
    if (waited >= kTransmitWaitLimit) return false;
    waited += driver.machine.Await(kTransmitWaitLimit - waited);
  }
  return true;
}

// `value` is ORed in unshifted, so it must be 0 or the bit's own mask. Turning RTS off in 0x0B
// clears bit 1 and leaves 0x09.
void SetModemControlBit(SerialDriver& driver, std::uint8_t bit, int value) {
  std::uint16_t port = Register(driver, uart::kModemControl);
  std::uint8_t control = static_cast<std::uint8_t>(driver.machine.In(port) & ~bit);
  driver.machine.Out(port, static_cast<std::uint8_t>(control | value));
}

FarPointer GetVector(Machine& machine, std::uint8_t number) {
  Registers r;
  r.ax = pc::MakeWord(dos_function::kGetVector, number);
  machine.Interrupt(pc::kDosInterrupt, r);
  return FarPointer{r.es, r.bx};
}

void SetVector(Machine& machine, std::uint8_t number, FarPointer address) {
  Registers r;
  r.ax = pc::MakeWord(dos_function::kSetVector, number);
  r.ds = address.segment;
  r.dx = address.offset;
  machine.Interrupt(pc::kDosInterrupt, r);
}

}  // namespace

FarPointer BufferInMachine(Machine& machine, std::size_t bytes) {
  std::error_code error;
  FarPointer buffer = machine.Allocate(bytes, error);
  if (error) {
    throw toolkit::Fatal("*** Fatal Error - no room for a buffer of " + std::to_string(bytes) +
                         " bytes in the emulated PC: " + error.message() + " ***");
  }
  return buffer;
}

// Reserves the name buffer and registers the routine, but leaves port and vector untouched. The
// routine captures `this`, so the object must stay at one address; that is why copying is deleted.
SerialDriver::SerialDriver(Machine& pc)
    : machine(pc), name_buffer(BufferInMachine(pc, kNameBufferSize)) {
  receive_handler = pc.AddRoutine([this](Registers&) { ReceiveInterrupt(*this); });
}

// The vector is given back before the routine is removed, so it does not point at a routine that
// is gone.
SerialDriver::~SerialDriver() {
  if (installed) RemoveSerialDriver(*this);
  machine.RemoveRoutine(receive_handler);
}

void InstallSerialDriver(SerialDriver& driver, int port_number, int base_address, int irq,
                         int flow) {
  Machine& machine = driver.machine;
  machine.DisableInterrupts();
  driver.cts_wait = static_cast<std::uint8_t>(flow & 0xFF);
  driver.vector_number = static_cast<std::uint8_t>(irq + 8);
  driver.pic_mask = PicMask(irq);
  driver.base_address = static_cast<std::uint16_t>(base_address);
  driver.port_number = static_cast<std::uint16_t>(port_number);
  driver.write_index = driver.read_index = 0;
  driver.on_first_controller = OnFirstController(irq);
  if (driver.on_first_controller) {
    driver.saved_vector = GetVector(machine, driver.vector_number);
    SetVector(machine, driver.vector_number, driver.receive_handler);
  }
  std::uint16_t line_control = Register(driver, uart::kLineControl);
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) & ~uart::kDivisorLatch));
  // A byte the UART received before the driver came is stale: reading the receive buffer
  // empties it, so the fresh driver starts with nothing waiting.
  machine.In(Register(driver, uart::kData));
  machine.Out(Register(driver, uart::kInterruptEnable), uart::kReceivedDataInterrupt);
  machine.Out(Register(driver, uart::kModemControl), uart::kDtr | uart::kRts | uart::kOut2);
  machine.Out(kPicMask, static_cast<std::uint8_t>(machine.In(kPicMask) & driver.pic_mask));
  driver.installed = true;
  machine.EnableInterrupts();
}

void RemoveSerialDriver(SerialDriver& driver) {
  Machine& machine = driver.machine;
  machine.DisableInterrupts();
  machine.Out(Register(driver, uart::kInterruptEnable), 0x00);
  machine.Out(kPicMask, static_cast<std::uint8_t>(machine.In(kPicMask) | ~driver.pic_mask));
  if (driver.on_first_controller) SetVector(machine, driver.vector_number, driver.saved_vector);
  driver.installed = false;
  machine.EnableInterrupts();
}

// The transmitter and CTS waits are timed separately, so one byte can take up to two limits. After
// a false answer, earlier bytes are already written, and their number is not reported. Empty text
// gives true.
bool SerialSend(SerialDriver& driver, std::string_view text) {
  for (char c : text) {
    if (!WaitForBit(driver, uart::kLineStatus, uart::kTransmitEmpty)) return false;
    if (driver.cts_wait != 0 && !WaitForBit(driver, uart::kModemStatus, uart::kClearToSend)) {
      return false;
    }
    driver.machine.Out(Register(driver, uart::kData), static_cast<std::uint8_t>(c));
  }
  return true;
}

// A received zero byte also gives 0, so ask SerialWaiting first when the data may contain zeros.
int SerialReceive(SerialDriver& driver) {
  driver.machine.DisableInterrupts();
  int byte = 0;
  if (driver.read_index != driver.write_index) {
    byte = driver.receive_ring[driver.read_index];
    driver.read_index = NextCell(driver.read_index);
  }
  driver.machine.EnableInterrupts();
  return byte;
}

// Answers 1 or 0, not the number of bytes in the ring.
int SerialWaiting(SerialDriver& driver) {
  driver.machine.DisableInterrupts();
  int waiting = driver.read_index != driver.write_index ? 1 : 0;
  driver.machine.EnableInterrupts();
  return waiting;
}

int SerialCarrier(SerialDriver& driver) {
  return (driver.machine.In(Register(driver, uart::kModemStatus)) & uart::kCarrierDetect) ? 1 : 0;
}

void SerialSetDtr(SerialDriver& driver, int value) {
  SetModemControlBit(driver, uart::kDtr, value);
}

void SerialSetRts(SerialDriver& driver, int value) {
  SetModemControlBit(driver, uart::kRts, value);
}

void ReleaseTimeSlice(Machine& machine) {
  Registers r;
  r.ax = pc::system_services::kReleaseTimeSlice;
  machine.Interrupt(pc::kSystemInterrupt, r);
}

std::int32_t FileLength(SerialDriver& driver, std::string_view name) {
  if (name.size() >= kNameBufferSize || name.find('\0') != std::string_view::npos) return 0;
  Machine& machine = driver.machine;
  machine.WriteBytes(driver.name_buffer, name);
  machine.WriteByte(FarPointer{driver.name_buffer.segment,
                               static_cast<std::uint16_t>(driver.name_buffer.offset + name.size())},
                    0);
  auto failure = [](const Registers& r) -> std::int32_t {
    return r.ax == pc::dos::kPathNotFound ? -1 : 0;
  };
  Registers open;
  open.ax = pc::MakeWord(dos_function::kOpen, dos_function::kReadOnlyDenyNone);
  open.ds = driver.name_buffer.segment;
  open.dx = driver.name_buffer.offset;
  machine.Interrupt(pc::kDosInterrupt, open);
  if (open.carry()) return failure(open);
  std::uint16_t handle = open.ax;
  Registers seek;
  seek.ax = pc::MakeWord(dos_function::kSeek, dos_function::kFromEnd);
  seek.bx = handle;
  machine.Interrupt(pc::kDosInterrupt, seek);
  std::int32_t length = seek.carry()
                            ? failure(seek)
                            : static_cast<std::int32_t>((std::uint32_t{seek.dx} << 16) | seek.ax);
  Registers close;
  close.ax = pc::MakeWord(dos_function::kClose, 0);
  close.bx = handle;
  machine.Interrupt(pc::kDosInterrupt, close);
  return length;
}

void LocalTeletype(Machine& machine, char character) {
  Registers r;
  r.ax =
      pc::MakeWord(pc::video::kTeletype, static_cast<std::uint8_t>(character));
  r.bx = 0;  // display page 0
  machine.Interrupt(pc::kVideoInterrupt, r);
}

}  // namespace line
