// The caller's line, whatever drives the serial port: the built-in driver, a FOSSIL driver or
// the extended serial services for ports 9 and above. Opens and closes the port from the
// line's record in channels.cfg, sends and receives, drives DTR, sets and reads the speed,
// watches the carrier (reacting once to its loss), empties the input, takes the modem off
// hook and reads the speed out of a modem's CONNECT result.
//
// Line 0 is the board's local console: it has no modem and OpenPort opens nothing there.
#pragma once

#include <chrono>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "hostcfg/channels_cfg_format.h"
#include "line/line_lock.h"
#include "line/port_driver.h"
#include "line/serial_driver.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "pc/machine.h"
#include "toolkit/files.h"

namespace line {

// channels.cfg's record layout.
namespace channels_cfg = hostcfg::channels_cfg;
inline constexpr int kChannelsChannel = 7;
inline constexpr const char* kChannelsFile = "channels.cfg";

// PortDriverType values.
inline constexpr std::int16_t kBuiltInDriver = 0;
inline constexpr std::int16_t kFossilDriver = 1;
inline constexpr std::int16_t kExtendedServices = 2;
inline constexpr int kFirstExtendedPort = pc::extended::kFirstPort;

inline constexpr std::string_view kFossilMissing = "FOSSIL Driver not found. Aborting...";
// The board log's line when output was dropped because the caller took none of it in time.
inline constexpr std::string_view kOutputDropped =
    "Output dropped: the caller took none of it for 2 seconds";

// What the port layer needs from the rest of the line toolkit.
struct PortHooks {
  // WriteBbsLog: the board log lines for "Carrier Lost!" and dropped output. Nothing is
  // logged when empty.
  std::function<void(std::string_view text)> write_bbs_log;
  // WaitSeconds; when empty the machine pauses that long.
  std::function<void(int seconds)> wait_seconds;
  // The local screen (code page 437 bytes with ANSI sequences); LocalTeletype when empty.
  std::function<void(std::string_view bytes)> show_local;
  // Looks up KOVA_COM<n>, which names the wire of a port the machine has not got yet; the
  // process environment when empty.
  platform::DosPaths::Environment environment;
};

// What the set-up knows when the port is opened.
struct PortSetup {
  std::int16_t NodeNumber = 0;
  std::int16_t PortDriverType = kBuiltInDriver;  // from main.cfg
  std::string main_directory;                    // DOS path of channels.cfg; empty: current
  std::int16_t OffHookFlag = 0;                  // from main.cfg
  // DOS name of the control directory, where the line's lock is (line_lock.h); empty: the
  // program takes no line lock.
  std::string control_directory = {};
};

struct Port {
  Port(pc::Machine& pc, toolkit::Files& file_access, const platform::Clock& time,
       PortHooks port_hooks = {});
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  pc::Machine& machine;
  toolkit::Files& files;
  const platform::Clock& clock;
  PortHooks hooks;
  SerialDriver driver;
  std::unique_ptr<PortDriver> backend;       // the driver PortDriverType names, made when needed
  pc::FarPointer transfer_buffer;  // where text for the extended services is put
  std::size_t transfer_buffer_size;

  std::int16_t NodeNumber = 0;
  std::string main_directory;
  std::int16_t LocalMode = 0;
  std::int16_t PortDriverType = kBuiltInDriver;
  std::int16_t PortNumber = 0;
  std::uint16_t PortBase = 0;
  std::string FlowName;
  std::int16_t CarrierPresent = 0;
  std::int16_t CarrierLostHandled = 0;
  std::int16_t OffHookFlag = 0;
  bool output_drop_logged = false;  // the board log tells of dropped output once
  std::string ChannelRecord = std::string(channels_cfg::kRecordLength, '\0');
  // Left for the calling program: the line status and modem control register addresses.
  std::uint16_t line_status_register = 0;
  std::uint16_t modem_control_register = 0;
  // Held from OpenPort to ClosePort: no other program serves the line meanwhile.
  LineLock line_lock;
};

// Opens the line's port. A missing channels.cfg or line record, a line another program
// serves (the message names it), a port whose wire is not set and a missing FOSSIL driver
// throw toolkit::Fatal.
void OpenPort(Port& port, const PortSetup& setup);
void LoadChannelSettings(Port& port);
void ClosePort(Port& port);

// The port open for as long as the object lives: OpenPort when it is made, ClosePort (off line
// 0) when it goes, however the program leaves; the built-in driver holds the port's interrupt
// in between.
class OpenedPort {
 public:
  OpenedPort(Port& port, const PortSetup& setup) : port_(port) { OpenPort(port_, setup); }
  ~OpenedPort() {
    if (port_.LocalMode == 0) ClosePort(port_);
  }
  OpenedPort(const OpenedPort&) = delete;
  OpenedPort& operator=(const OpenedPort&) = delete;

 private:
  Port& port_;
};

int CharWaiting(Port& port);
int ReadChar(Port& port);
// Waits until a character is waiting (true), the carrier is gone or the limit has passed
// (false). The wait blocks until the wire has news, so a quiet caller costs no processor time.
// Nothing is logged: CheckCarrier reacts to a lost carrier.
bool WaitForChar(Port& port, std::chrono::milliseconds limit);
// Output the caller takes none of for the transmit wait limit is dropped; the first drop is
// written to the board log.
void SendText(Port& port, std::string_view text);
// One character at a time with a short pause after each, for a modem's command parser.
void SendSlowly(Port& port, std::string_view text);
// 1 raises DTR, 0 lowers it. Nothing on line 0.
void SetDtr(Port& port, int value);
// Refreshes CarrierPresent; the first loss is logged and hangs the modem up (DTR low for a
// second).
void CheckCarrier(Port& port);

// Speeds of 0 or below, and speeds the divisor latch cannot hold, are refused: nothing changes.
void SetPortSpeed(Port& port, std::int32_t speed);
int RateCode(std::int32_t speed);
// 0 when the divisor latch holds 0.
std::int32_t ReadPortSpeed(Port& port);
// Drops waiting input until none is left or five seconds have passed.
void PurgeInput(Port& port);
// With the off-hook flag of main.cfg set (OffHookFlag), shows the notice and takes the modem
// off hook so that callers get a busy signal.
void ModemOffHook(Port& port);
// What the far end told of the caller's screen: a telnet client's window size (and terminal
// type when asked). Nothing is known on line 0 or from a wire that tells nothing.
// Under the front-door server the size is the caller's window now, however often they have
// resized it.
pc::CallerTerminal CallerTerminalOf(Port& port);
// Waits up to `limit` for the caller's window to change size; true when it has (and
// CallerTerminalOf tells the new size).
bool WaitForWindowChange(Port& port, std::chrono::milliseconds limit);

// Text on the board's local screen.
void ShowOnLocalScreen(Port& port, std::string_view bytes);
// The port's driver, made for PortDriverType when it has none for that type yet.
PortDriver& Driver(Port& port);

// The speed out of a modem result: "ERROR" and an unchanged speed for anything but CONNECT.
void ParseConnect(const Port& port, std::string_view result, std::string& speed_text,
                  std::int32_t& speed);

}  // namespace line
