/*
 * Connects a line to its serial port and keeps the line's state in the Port that the calls share.
 * OpenPort comes first: it reads the line's settings, takes the line's lock, gives the machine a
 * UART on the configured wire and has the driver open it. Sending, reading, DTR and carrier checks
 * then go through Driver, which makes the backend that PortDriverType names when it is first
 * needed. The two divisor latch functions work on the UART's registers directly instead. ClosePort
 * undoes the opening, driver first and lock last.
 */
#include "line/port.h"

#include <array>

#include "line/line_clock.h"
#include "line/wire_setting.h"
#include "pc/uart.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

using pc::Machine;
using pc::Registers;
namespace uart = pc::uart;

namespace {

constexpr std::size_t kTransferBufferSize = 4096;
constexpr std::chrono::milliseconds kSlowSendPause{5};
// Bounds PurgeInput, so that a caller who sends without a break cannot hold the program there.
constexpr std::int32_t kPurgeSeconds = 5;

void Wait(Port& port, int seconds) {
  if (port.hooks.wait_seconds) {
    port.hooks.wait_seconds(seconds);
  } else {
    port.machine.Pause(std::chrono::seconds(seconds));
  }
}

std::string ChannelsName(const Port& port) {
  if (port.main_directory.empty()) return kChannelsFile;
  return toolkit::StripTrailingBackslash(port.main_directory) + "\\" + kChannelsFile;
}

// Gives the machine a UART for the line's port when it has none yet, on the wire that
// KOVA_COM<n> names.
void ConnectWire(Port& port, int irq) {
  // A UART the machine already has keeps its wire, so opening the port again does not look for
  // another one.
  if (port.machine.SerialPort(port.PortNumber) != nullptr) return;
  const platform::DosPaths::Environment& environment =
      port.hooks.environment ? port.hooks.environment : platform::DosPaths::ProcessEnvironment();
  WireChoice choice = OpenWireForPort(
      port.PortNumber, environment, port.machine.clock(),
      [&port](std::string_view notice) { ShowOnLocalScreen(port, std::string(notice) + "\r\n"); });
  if (!choice.wire) {
    throw toolkit::Fatal("*** Fatal Error - line " + std::to_string(port.NodeNumber) +
                         " has no wire for COM" + std::to_string(port.PortNumber) + ": " +
                         choice.error + " ***");
  }
  port.machine.AttachSerialPort(port.PortNumber, port.PortBase, irq, std::move(choice.wire));
}

// The divisor latch is reached with bit 7 of the line control register set.
void OpenDivisorLatch(Machine& machine, std::uint16_t line_control) {
  // The other bits are read back and kept. While bit 7 is set, the port base and the interrupt
  // enable address reach the divisor's low and high bytes, so both users of this function clear it
  // again before characters can pass.
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) | uart::kDivisorLatch));
}

}  // namespace

Port::Port(Machine& pc, toolkit::Files& file_access, const platform::Clock& time,
           PortHooks port_hooks)
    : machine(pc),
      files(file_access),
      clock(time),
      hooks(std::move(port_hooks)),
      driver(pc),
      transfer_buffer(BufferInMachine(pc, kTransferBufferSize)),
      transfer_buffer_size(kTransferBufferSize) {}

// A changed PortDriverType destroys the old backend and makes another, so a reference returned
// here must not be kept across such a change.
PortDriver& Driver(Port& port) {
  if (!port.backend || port.backend->type() != port.PortDriverType) {
    port.backend = MakePortDriver(port.PortDriverType);
  }
  return *port.backend;
}

pc::CallerTerminal CallerTerminalOf(Port& port) {
  pc::Uart* uart = port.LocalMode != 0 ? nullptr : port.machine.SerialPort(port.PortNumber);
  if (uart == nullptr) return {};
  return uart->wire().Terminal();
}

bool WaitForWindowChange(Port& port, std::chrono::milliseconds limit) {
  // How often a wire whose changes no descriptor shows is looked at again.
  constexpr std::chrono::milliseconds kLookAgain(50);
  const platform::Clock& clock = port.clock;
  pc::Uart* uart = port.LocalMode != 0 ? nullptr : port.machine.SerialPort(port.PortNumber);
  if (uart == nullptr) {
    // There is nothing to watch, but the full delay is kept so that a caller polling in a loop
    // does not spin.
    clock.Sleep(limit);
    return false;
  }
  const std::optional<pc::WindowSize> before = uart->wire().Terminal().window;
  const platform::Clock::Instant deadline = clock.Steady() + limit;
  bool reports_ended = false;  // the descriptor reads as ready for good once the server is gone
  while (clock.Steady() < deadline) {
    int fd = uart->wire().WindowChangeDescriptor();
    if (fd >= 0 && !reports_ended) {
      std::array<platform::Watch, 1> watch{platform::Watch{fd, true}};
      platform::WaitFor(watch, clock, deadline, kLookAgain);
      reports_ended = watch[0].hung_up;
    } else {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock.Steady());
      clock.Sleep(std::min<std::chrono::microseconds>(kLookAgain, left));
    }
    // The size decides, not the descriptor: a wake-up that leaves the window as it was on entry
    // keeps the wait going until the deadline.
    if (uart->wire().Terminal().window != before) return true;
  }
  return false;
}

void ShowOnLocalScreen(Port& port, std::string_view bytes) {
  if (port.hooks.show_local) {
    port.hooks.show_local(bytes);
  } else {
    for (char c : bytes) LocalTeletype(port.machine, c);
  }
}

// The line's lock, taken before its wire answers anyone: through the descriptor the server
// that started this program handed down, or as any program takes it. The record says who
// holds it, unless the server that handed it down wrote its own.
void ClaimLine(Port& port, const PortSetup& setup) {
  if (setup.control_directory.empty()) return;
  const platform::DosPaths::Environment& environment =
      port.hooks.environment ? port.hooks.environment : platform::DosPaths::ProcessEnvironment();
  std::optional<int> handed;
  if (std::optional<std::string> setting = environment(kLineLockVariable)) {
    // Takes "fd:" followed by digits alone: "fd:7" gives 7, while "fd:-1" and "fd:7x" are passed
    // over and the lock is taken the ordinary way. The length test is needed because a bare "fd:"
    // has no wrong character to find.
    if (setting->starts_with("fd:") && setting->size() > 3 &&
        setting->find_first_not_of("0123456789", 3) == std::string::npos) {
      handed = std::atoi(setting->c_str() + 3);
    }
  }
  LineLockFiles files = LineLockFilesOf(port.files, setup.control_directory, port.NodeNumber);
  bool by_hand_down = false;
  std::error_code error =
      LineLock::Take(files, handed, port.clock, port.line_lock, by_hand_down);
  // This error means that the lock is held elsewhere. The holder's record just improves the
  // message, so an unreadable one is replaced by a plain phrase.
  if (error == std::errc::resource_unavailable_try_again) {
    std::error_code unread;
    std::optional<LineHolder> holder = LineHeldBy(port.files.Host(), files, unread);
    throw toolkit::Fatal("*** Fatal Error - line " + std::to_string(port.NodeNumber) +
                         " is served by another program (" +
                         (holder ? DescribeHolder(*holder) : std::string("its lock is held")) +
                         "): " + files.lock.string() + " ***");
  }
  if (error) {
    throw toolkit::FileError::Refused("lock", "line" + std::to_string(port.NodeNumber) + ".lck",
                                      files.lock.string(), error.message());
  }
  if (by_hand_down) return;
  LineHolder holder;
  holder.pid = platform::CurrentProcessId();
  holder.program = platform::CommandLineText();
  holder.protocol = environment(WireVariable(port.PortNumber)).value_or("");
  holder.since = port.clock.DateText() + " " + port.clock.TimeText();
  // The record only tells who is on; a line served without one is still served.
  (void)port.line_lock.Record(port.files.Host(), holder);
}

void OpenPort(Port& port, const PortSetup& setup) {
  port.NodeNumber = setup.NodeNumber;
  port.PortDriverType = setup.PortDriverType;
  port.main_directory = setup.main_directory;
  port.OffHookFlag = setup.OffHookFlag;
  if (port.NodeNumber != 0) {
    port.LocalMode = 0;
  } else {
    port.PortNumber = 0;
    port.LocalMode = 1;
    return;
  }
  LoadChannelSettings(port);
  ClaimLine(port, setup);
  port.line_status_register = static_cast<std::uint16_t>(port.PortBase + uart::kLineStatus);
  port.modem_control_register = static_cast<std::uint16_t>(port.PortBase + uart::kModemControl);
  int flow = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kFlowControlOffset);
  int irq = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kIrqOffset);
  ConnectWire(port, irq);
  Driver(port).Open(port, irq, flow);
}

void LoadChannelSettings(Port& port) {
  if (port.NodeNumber < 1) return;
  std::string name = ChannelsName(port);
  std::filesystem::path host = port.files.HostPath(name, "open");
  if (!port.files.Host().Opens(host)) {
    throw toolkit::Fatal("*** Fatal Error - " + name + " not found (" + host.string() +
                         "): it holds the port settings of line " +
                         std::to_string(port.NodeNumber) + " ***");
  }
  toolkit::BoardFile channels =
      port.files.OpenDirect(name, toolkit::FileMode::kRandom, toolkit::FileAccess::kRead,
                            kChannelsChannel, channels_cfg::kRecordLength);
  std::int64_t records = channels.Length() / static_cast<std::int64_t>(channels_cfg::kRecordLength);
  if (records < port.NodeNumber) {
    channels.Close();
    throw toolkit::Fatal("*** Fatal Error - " + name + " has no record for line " +
                         std::to_string(port.NodeNumber) + " (it holds " + std::to_string(records) +
                         ") ***");
  }
  port.ChannelRecord = channels.GetRecord(port.NodeNumber);
  port.PortNumber = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kPortNumberOffset);
  // The record holds a signed 16-bit value; the cast restores port addresses above 7FFF hex.
  port.PortBase = static_cast<std::uint16_t>(
      toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kPortBaseOffset));
  switch (toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kFlowControlOffset)) {
    case 0:
      port.FlowName = "off";
      break;
    case 1:
      port.FlowName = "on";
      break;
    case 2:
      port.FlowName = "slow";
      break;
    default:
      break;
  }
  channels.Close();
  // The port number overrides the driver type given at set-up, even a FOSSIL one, and OpenPort
  // relies on this happening before it asks for the driver.
  if (port.PortNumber >= kFirstExtendedPort) port.PortDriverType = kExtendedServices;
}

// The lock goes last, so that no other program can take the line while this one's driver still has
// the port open.
void ClosePort(Port& port) {
  Driver(port).Close(port);
  port.line_lock.Release();
}

int CharWaiting(Port& port) { return Driver(port).CharWaiting(port) ? 1 : 0; }

int ReadChar(Port& port) { return Driver(port).ReadChar(port); }

// Input is looked at before the carrier, so characters that arrived ahead of a hang-up are still
// reported. The time is the sum of what Await returns, and each call gets just the remainder; a
// limit of 0 is a single look.
bool WaitForChar(Port& port, std::chrono::milliseconds limit) {
  std::chrono::microseconds waited{0};
  while (CharWaiting(port) == 0) {
    if (waited >= limit || !Driver(port).Carrier(port)) return false;
    waited += port.machine.Await(limit - waited);
  }
  return true;
}

void SendText(Port& port, std::string_view text) {
  // The driver returns false when text was dropped. The flag is set before the hook runs, so a
  // hook that sends text itself cannot log a second drop.
  if (Driver(port).SendText(port, text) || port.output_drop_logged) return;
  port.output_drop_logged = true;
  if (port.hooks.write_bbs_log) port.hooks.write_bbs_log(kOutputDropped);
}

void SendSlowly(Port& port, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    SendText(port, text.substr(i, 1));
    port.machine.Pause(kSlowSendPause);
  }
}

void SetDtr(Port& port, int value) {
  if (port.LocalMode != 0) return;
  Driver(port).SetDtr(port, value != 0);
}

void CheckCarrier(Port& port) {
  if (port.LocalMode != 0) {
    port.CarrierPresent = 1;
    return;
  }
  port.CarrierPresent = Driver(port).Carrier(port) ? 1 : 0;
  // CarrierLostHandled is not cleared here, so later checks refresh CarrierPresent without logging
  // or touching DTR again. It is set first, which keeps a hook that checks the carrier from
  // repeating the hang-up.
  if (port.CarrierPresent == 0 && port.CarrierLostHandled == 0) {
    port.CarrierLostHandled = 1;
    if (port.hooks.write_bbs_log) port.hooks.write_bbs_log("Carrier Lost!");
    SetDtr(port, 0);
    // A modem takes a moment to hang up once DTR drops; a connection has closed already.
    pc::Uart* uart = port.machine.SerialPort(port.PortNumber);
    if (uart == nullptr || !uart->wire().HangsUpAtOnce()) Wait(port, 1);
    SetDtr(port, 1);
  }
}

void SetPortSpeed(Port& port, std::int32_t speed) {
  if (speed <= 0) return;
  Driver(port).SetSpeed(port, speed);
}

// The speed must not be 0, as it divides the UART clock. With a clock of 115200, 300 gives divisor
// 384, written as low byte 128 and high byte 1. The range is tested before a register is touched,
// so a refused speed leaves the port as it was.
void SetDivisorLatchSpeed(Port& port, std::int32_t speed) {
  std::int32_t divisor = static_cast<std::int32_t>(pc::kUartClock / speed);
  if (divisor < 1 || divisor > 0xFFFF) return;
  Machine& machine = port.machine;
  auto line_control = static_cast<std::uint16_t>(port.PortBase + uart::kLineControl);
  OpenDivisorLatch(machine, line_control);
  machine.Out(port.PortBase, static_cast<std::uint8_t>(divisor % 256));
  machine.Out(static_cast<std::uint16_t>(port.PortBase + uart::kInterruptEnable),
              static_cast<std::uint8_t>(divisor / 256));
  // Writing the whole register sets the framing and closes the latch in one step, so the port base
  // reaches the data register again.
  machine.Out(line_control, uart::kEightDataBitsNoParity);
}

int RateCode(std::int32_t speed) { return pc::RateCodeFor(speed); }

std::int32_t ReadPortSpeed(Port& port) {
  Machine& machine = port.machine;
  auto line_control = static_cast<std::uint16_t>(port.PortBase + uart::kLineControl);
  OpenDivisorLatch(machine, line_control);
  int low = machine.In(port.PortBase);
  int high = machine.In(static_cast<std::uint16_t>(port.PortBase + uart::kInterruptEnable));
  auto divisor = static_cast<std::int16_t>(high * 256 + low);
  std::int32_t speed = divisor == 0 ? 0 : static_cast<std::int32_t>(pc::kUartClock / divisor);
  // Clears bit 7 alone: reading the speed must leave the framing as it found it, where setting the
  // speed replaces it.
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) & ~uart::kDivisorLatch));
  return speed;
}

void PurgeInput(Port& port) {
  std::int32_t start = ClockReading(port.clock);
  while (CharWaiting(port) != 0) {
    ReadChar(port);
    // Checked after a read, so at least one waiting character is dropped however slow the clock's
    // seconds are.
    if (ElapsedSeconds(ClockReading(port.clock), start) >= kPurgeSeconds) return;
  }
}

void ModemOffHook(Port& port) {
  if (port.NodeNumber < 1) return;
  // DTR is raised before the flag is looked at, so this happens even when the modem is to stay on
  // hook.
  SetDtr(port, 1);
  if (port.OffHookFlag == 0) return;
  // Sixteen line characters match the width of the notice's text between its side borders; a
  // change to the text needs a change here.
  const std::string rule(16, '\xC4');
  ShowOnLocalScreen(port, "\x1b[0;1;36;40m\x1b[2J\x1b[1;1H\xDA" + rule +
                              "\xBF\r\n\xB3 Modem Off-Hook \xB3\r\n\xC0" + rule + "\xD9\r\n");
  Wait(port, 1);
  SendSlowly(port, "ATM0H1\r");
}

void ParseConnect(const Port& port, std::string_view result, std::string& speed_text,
                  std::int32_t& speed) {
  speed_text = "ERROR";
  if (result.substr(0, 7) != "CONNECT") return;
  if (result == "CONNECT") {
    speed = 300;
    speed_text = "300";
    return;
  }
  // The speed starts at position 9, counted from 1, after "CONNECT " and its blank. "CONNECT
  // 9600/HST" reads as 9600, the next line makes it 14400, and speed_text becomes "9600/HST".
  speed = toolkit::ToLong(toolkit::NumberFromText(toolkit::MidPart(result, 9, 5)));
  if (speed == 9600 && toolkit::Find(result, "HST") > 0) speed = 14400;
  // A result equal to the locked speed tells the rate between computer and modem, not the
  // caller's, so 14400 stands in for it. With 38400 locked, "CONNECT 38400" gives speed 14400
  // while speed_text still says 38400.
  if (speed > 9600 &&
      speed == toolkit::ReadInt32(port.ChannelRecord, channels_cfg::kLockedSpeedOffset)) {
    speed = 14400;
  }
  speed_text = toolkit::MidPart(result, 9);
}

// Types other than the two named ones, unknown values included, get the built-in driver.
std::unique_ptr<PortDriver> MakePortDriver(std::int16_t type) {
  switch (type) {
    case kFossilDriver:
      return MakeFossilPortDriver();
    case kExtendedServices:
      return MakeExtendedPortDriver();
    default:
      return MakeBuiltInPortDriver();
  }
}

// The caller fills in the other registers, such as AL, beforehand; AH and DX are overwritten here.
// The registers come by value, so the answer is in the returned copy and the caller's own stay
// unchanged.
Registers SerialRequest(Machine& machine, std::uint8_t function, int port_in_dx,
                        Registers registers) {
  registers.set_ah(function);
  registers.dx = static_cast<std::uint16_t>(port_in_dx);
  machine.Interrupt(pc::kSerialInterrupt, registers);
  return registers;
}

}  // namespace line
