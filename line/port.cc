#include "line/port.h"

#include <algorithm>
#include <filesystem>

#include "line/line_clock.h"
#include "platform/pc/fossil_driver.h"
#include "platform/pc/uart.h"
#include "platform/pc/wire_setting.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

using platform::pc::Machine;
using platform::pc::Registers;
namespace uart = platform::pc::uart;

namespace {

constexpr std::size_t kTransferBufferSize = 4096;
constexpr std::chrono::milliseconds kSlowSendPause{5};
constexpr std::int32_t kPurgeSeconds = 5;

bool Extended(const Port& port) { return port.PortDriverType == kExtendedServices; }

// An interrupt 0x14 request for the line's port: DX is the port's number as the driver counts.
Registers Request(Port& port, std::uint8_t function, Registers registers = {}) {
  registers.set_ah(function);
  registers.dx =
      static_cast<std::uint16_t>(Extended(port) ? port.PortNumber - 8 : port.PortNumber - 1);
  port.machine.Interrupt(platform::pc::kSerialInterrupt, registers);
  return registers;
}

void Wait(Port& port, int seconds) {
  if (port.hooks.wait_seconds) {
    port.hooks.wait_seconds(seconds);
  } else {
    port.machine.Pause(std::chrono::seconds(seconds));
  }
}

void ShowLocal(Port& port, std::string_view bytes) {
  if (port.hooks.show_local) {
    port.hooks.show_local(bytes);
  } else {
    for (char c : bytes) LocalTeletype(port.machine, c);
  }
}

std::string ChannelsName(const Port& port) {
  if (port.main_directory.empty()) return kChannelsFile;
  return toolkit::StripTrailingBackslash(port.main_directory) + "\\" + kChannelsFile;
}

// Gives the machine a UART for the line's port when it has none yet, on the wire that
// KOVA_COM<n> names.
void ConnectWire(Port& port, int irq) {
  if (port.machine.SerialPort(port.PortNumber) != nullptr) return;
  const platform::DosPaths::Environment& environment =
      port.hooks.environment ? port.hooks.environment : platform::DosPaths::ProcessEnvironment();
  platform::pc::WireChoice choice = platform::pc::OpenWireForPort(
      port.PortNumber, environment,
      [&port](std::string_view notice) { ShowLocal(port, std::string(notice) + "\r\n"); });
  if (!choice.wire) {
    throw toolkit::Fatal("*** Fatal Error - line " + std::to_string(port.NodeNumber) +
                         " has no wire for COM" + std::to_string(port.PortNumber) + ": " +
                         choice.error + " ***");
  }
  port.machine.AttachSerialPort(port.PortNumber, port.PortBase, irq, std::move(choice.wire));
}

}  // namespace

Port::Port(Machine& pc, toolkit::Files& file_access, const platform::Clock& time,
           PortHooks port_hooks)
    : machine(pc),
      files(file_access),
      clock(time),
      hooks(std::move(port_hooks)),
      driver(pc),
      transfer_buffer(pc.Allocate(kTransferBufferSize)) {}

void OpenPort(Port& port, const PortSetup& setup) {
  port.NodeNumber = setup.NodeNumber;
  port.PortDriverType = setup.PortDriverType;
  port.main_directory = setup.main_directory;
  if (port.NodeNumber != 0) {
    port.LocalMode = 0;
  } else {
    port.PortNumber = 0;
    port.LocalMode = 1;
    return;
  }
  LoadChannelSettings(port);
  port.line_status_register = static_cast<std::uint16_t>(port.PortBase + uart::kLineStatus);
  port.modem_control_register = static_cast<std::uint16_t>(port.PortBase + uart::kModemControl);
  int flow = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kFlowControlOffset);
  int irq = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kIrqOffset);
  ConnectWire(port, irq);
  switch (port.PortDriverType) {
    case kFossilDriver: {
      // Leaves the UART with DTR, RTS and OUT2 on and its interrupt off for the FOSSIL driver.
      InstallSerialDriver(port.driver, port.PortNumber, port.PortBase, irq, flow);
      RemoveSerialDriver(port.driver);
      port.machine.LoadSerialServices(Machine::SerialServices::kFossil);
      Registers init;
      init.set_al(0);
      if (Request(port, 0x04, init).ax != platform::pc::kFossilSignature) {
        throw toolkit::Fatal("FOSSIL Driver not found. Aborting...");
      }
      Registers flow_control;
      flow_control.set_al(static_cast<std::uint8_t>(2 * flow));
      Request(port, 0x0F, flow_control);
      SerialSetRts(port.driver, 2);
      break;
    }
    case kExtendedServices: {
      port.machine.LoadSerialServices(Machine::SerialServices::kExtended);
      Registers flow_control;
      flow_control.bx = static_cast<std::uint16_t>(10 * flow);
      Request(port, 0x1E, flow_control);
      break;
    }
    default:
      InstallSerialDriver(port.driver, port.PortNumber, port.PortBase, irq, flow);
      SerialSetRts(port.driver, 2);
      break;
  }
}

void LoadChannelSettings(Port& port) {
  if (port.NodeNumber < 1) return;
  std::string name = ChannelsName(port);
  std::filesystem::path host = port.files.HostPath(name, "open");
  std::error_code error;
  if (!std::filesystem::is_regular_file(host, error)) {
    throw toolkit::Fatal("*** Fatal Error - " + name + " not found (" + host.string() +
                         "): it holds the port settings of line " +
                         std::to_string(port.NodeNumber) + " ***");
  }
  port.files.OpenDirect(name, "RANDOM", "READ", kChannelsChannel, channels_cfg::kRecordLength);
  std::int64_t records =
      port.files.Length(kChannelsChannel) / static_cast<std::int64_t>(channels_cfg::kRecordLength);
  if (records < port.NodeNumber) {
    port.files.Close(kChannelsChannel);
    throw toolkit::Fatal("*** Fatal Error - " + name + " has no record for line " +
                         std::to_string(port.NodeNumber) + " (it holds " + std::to_string(records) +
                         ") ***");
  }
  port.ChannelRecord = port.files.GetRecord(kChannelsChannel, port.NodeNumber);
  port.PortNumber = toolkit::ReadInt16(port.ChannelRecord, channels_cfg::kPortNumberOffset);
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
  port.files.Close(kChannelsChannel);
  if (port.PortNumber >= kFirstExtendedPort) port.PortDriverType = kExtendedServices;
}

void ClosePort(Port& port) {
  switch (port.PortDriverType) {
    case kFossilDriver:
      Request(port, 0x05);
      break;
    case kExtendedServices:
      break;
    default:
      if (port.driver.installed) RemoveSerialDriver(port.driver);
      break;
  }
}

int CharWaiting(Port& port) {
  switch (port.PortDriverType) {
    case kFossilDriver:
      return Request(port, 0x0C).ax == 0xFFFF ? 0 : 1;
    case kExtendedServices:
      return Request(port, 0x03).ah() & 0x01;
    default:
      return SerialWaiting(port.driver);
  }
}

int ReadChar(Port& port) {
  switch (port.PortDriverType) {
    case kFossilDriver:
    case kExtendedServices:
      return Request(port, 0x02).al();
    default:
      return SerialReceive(port.driver);
  }
}

void SendText(Port& port, std::string_view text) {
  if (!Extended(port)) return SerialSend(port.driver, text);
  // What does not fit into the driver's transmit buffer goes as room frees up, for as long
  // as the caller is there.
  while (!text.empty()) {
    std::size_t room = Request(port, 0x12).ax;
    std::size_t count = std::min({room, text.size(), kTransferBufferSize});
    if (count > 0) {
      port.machine.WriteBytes(port.transfer_buffer, text.substr(0, count));
      Registers queue;
      queue.cx = static_cast<std::uint16_t>(count);
      queue.es = port.transfer_buffer.segment;
      queue.bx = port.transfer_buffer.offset;
      Request(port, 0x0E, queue);
      text.remove_prefix(count);
      if (text.empty()) return;
    }
    CheckCarrier(port);
    if (port.CarrierPresent == 0) return;
  }
}

void SendSlowly(Port& port, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    SendText(port, text.substr(i, 1));
    port.machine.Pause(kSlowSendPause);
  }
}

void SetDtr(Port& port, int value) {
  if (port.LocalMode != 0) return;
  int raise = value != 0 ? 1 : 0;
  if (Extended(port)) {
    Request(port, raise ? 0x13 : 0x0B);
  } else {
    SerialSetDtr(port.driver, raise);
  }
}

void CheckCarrier(Port& port) {
  if (port.LocalMode != 0) {
    port.CarrierPresent = 1;
    return;
  }
  if (Extended(port)) {
    port.CarrierPresent = (Request(port, 0x03).al() & 0x80) ? 1 : 0;
  } else {
    port.CarrierPresent = static_cast<std::int16_t>(SerialCarrier(port.driver));
  }
  if (port.CarrierPresent == 0 && port.CarrierLostHandled == 0) {
    port.CarrierLostHandled = 1;
    if (port.hooks.write_bbs_log) port.hooks.write_bbs_log("Carrier Lost!");
    SetDtr(port, 0);
    Wait(port, 1);
    SetDtr(port, 1);
  }
}

void SetPortSpeed(Port& port, std::int32_t speed) {
  if (speed <= 0) return;
  if (Extended(port)) {
    Registers init;
    init.set_al(0);  // no break
    init.bx = 0;     // no parity, one stop bit
    init.cx = platform::pc::MakeWord(3, static_cast<std::uint8_t>(RateCode(speed)));  // 8 bits
    Request(port, 0x04, init);
    return;
  }
  std::int32_t divisor = 115200 / speed;
  if (divisor < 1 || divisor > 0xFFFF) return;
  Machine& machine = port.machine;
  std::uint16_t line_control = static_cast<std::uint16_t>(port.PortBase + uart::kLineControl);
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) | uart::kDivisorLatch));
  machine.Out(port.PortBase, static_cast<std::uint8_t>(divisor % 256));
  machine.Out(static_cast<std::uint16_t>(port.PortBase + 1),
              static_cast<std::uint8_t>(divisor / 256));
  machine.Out(line_control, 0x03);  // 8 data bits, no parity, one stop bit
}

int RateCode(std::int32_t speed) {
  switch (speed) {
    case 1200:
      return 4;
    case 2400:
      return 5;
    case 4800:
      return 6;
    case 9600:
      return 7;
    case 19200:
      return 8;
    case 38400:
      return 9;
    case 57600:
      return 10;
    default:
      return 2;
  }
}

std::int32_t ReadPortSpeed(Port& port) {
  Machine& machine = port.machine;
  std::uint16_t line_control = static_cast<std::uint16_t>(port.PortBase + uart::kLineControl);
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) | uart::kDivisorLatch));
  int low = machine.In(port.PortBase);
  int high = machine.In(static_cast<std::uint16_t>(port.PortBase + 1));
  auto divisor = static_cast<std::int16_t>(high * 256 + low);
  std::int32_t speed = divisor == 0 ? 0 : 115200 / divisor;
  machine.Out(line_control,
              static_cast<std::uint8_t>(machine.In(line_control) & ~uart::kDivisorLatch));
  return speed;
}

void PurgeInput(Port& port) {
  std::int32_t start = ClockReading(port.clock);
  while (CharWaiting(port) != 0) {
    ReadChar(port);
    if (ElapsedSeconds(ClockReading(port.clock), start) >= kPurgeSeconds) return;
  }
}

void ModemOffHook(Port& port, bool off_hook_flag) {
  if (port.NodeNumber < 1) return;
  SetDtr(port, 1);
  if (!off_hook_flag) return;
  const std::string rule(16, '\xC4');
  ShowLocal(port, "\x1b[0;1;36;40m\x1b[2J\x1b[1;1H\xDA" + rule +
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
  speed = toolkit::ToLong(toolkit::NumberFromText(toolkit::MidPart(result, 9, 5)));
  if (speed == 9600 && toolkit::Find(result, "HST") > 0) speed = 14400;
  if (speed > 9600 &&
      speed == toolkit::ReadInt32(port.ChannelRecord, channels_cfg::kLockedSpeedOffset)) {
    speed = 14400;
  }
  speed_text = toolkit::MidPart(result, 9);
}

}  // namespace line
