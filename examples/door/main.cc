// An example line program over the KOVA line toolkit, a "door" the board starts for a caller:
// it claims the door's resource (so that one line at a time is in the door), greets the
// caller with a colour screen, waits for one key, says goodbye, and leaves an entry in the
// callers list and a line in the board log.
//
//   door LINE
//
// Run it from the board's main directory, like the board's own programs. On a line above 0
// the caller is on the line's port (its wire set by KOVA_COM<port>); line 0 is the local
// console, where the key comes from the keyboard.
#include <kova/line/board_setup.h>
#include <kova/line/caller_on_port.h>
#include <kova/line/caller_output.h>
#include <kova/line/line.h>
#include <kova/line/line_clock.h>
#include <kova/line/local_console.h>
#include <kova/line/logs.h>
#include <kova/line/port.h>
#include <kova/line/resource_lock.h>
#include <kova/line/serial_driver.h>
#include <kova/platform/clock.h>
#include <kova/platform/dos_path.h>
#include <kova/platform/file_system.h>
#include <kova/pc/machine.h>
#include <kova/toolkit/errors.h>
#include <kova/toolkit/exit_status.h>
#include <kova/toolkit/files.h>
#include <kova/toolkit/program.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The identity names the open trace of the run, KDOORnnn.LOG.
const toolkit::Identity kIdentity{"KOVA Door Example", "KDOOR", "1.0", "24th December 2026"};
constexpr std::int16_t kDoorResource = 1;  // bit 0 of control.dat: one line in the door
constexpr int kKeyWaitSeconds = 60;

std::string Coloured(int index, const std::string& text) {
  return line::ColourCode(index) + text + line::ColourCode(0);
}

// The caller's first key, or nothing when the caller hung up or typed none in time.
std::optional<char> WaitForKey(line::Line& line, line::Port& port, const platform::Clock& clock) {
  const std::int32_t start = line::ClockReading(clock);
  while (line::ElapsedSeconds(line::ClockReading(clock), start) < kKeyWaitSeconds) {
    if (!line.caller->CheckCarrier()) return std::nullopt;
    if (port.LocalMode != 0) {
      if (std::optional<char> key = line.console.ReadKey()) return key;
      line.nap();
    } else if (line::WaitForChar(port, std::chrono::seconds(1))) {
      return static_cast<char>(line::ReadChar(port));
    }
  }
  return std::nullopt;
}

std::int16_t LineNumber(const std::vector<std::string>& arguments) {
  int value = -1;
  if (arguments.size() == 1) {
    const std::string& text = arguments[0];
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) value = -1;
  }
  if (value < 0 || value > 32767) throw toolkit::UsageError("give the LINE number, 0 or more");
  return static_cast<std::int16_t>(value);
}

int Run(const std::vector<std::string>& arguments, line::LocalConsole& console) {
  const std::int16_t node = LineNumber(arguments);
  platform::RealFileSystem file_system;
  std::filesystem::path start;
  if (std::error_code error = platform::CurrentDirectory(start)) {
    throw toolkit::FileError("cannot find the current directory: " + error.message());
  }
  platform::DosPaths paths(file_system, start);
  platform::SystemClock clock;
  toolkit::Files files(file_system, paths, clock, kIdentity.short_name);

  line::Line line(files, console);
  line.NodeNumber = node;
  line.command_tail = arguments[0];
  line::LoadBoardSettings(line);
  line::LoadSystemPaths(line);
  if (node > line::LineCount(line.board)) {
    throw toolkit::Fatal("*** Fatal Error - the board has no line " + arguments[0] + " ***");
  }
  line::OpenLocalConsole(line);

  pc::MachineOptions options;
  options.teletype = [&line](char c) { line.console.Write(std::string_view(&c, 1)); };
  pc::Machine machine(paths, file_system, clock, options);
  line::Port port(machine, files, clock, line::PortHooksFor(line));
  line.ReleaseTimeSlice = [&machine] { line::ReleaseTimeSlice(machine); };
  line::OpenedPort opened(port, line::PortSetupFor(line));
  line::CallerOnPort caller(port);
  line.caller = &caller;

  line::ResourceHold door(line, kDoorResource);
  if (!door.held()) {
    line::ShowText(line, "The door is busy on another line. Please call again.\r\n");
    return toolkit::kExitGaveUp;
  }
  line::ShowText(line, Coloured(4, " The Harbour Door ") + "\r\n");
  line::ShowText(line, Coloured(1, "Welcome, caller on line " + arguments[0] + "!") + "\r\n");
  line::ShowText(line, "Press any key: ");
  std::optional<char> key = WaitForKey(line, port, clock);
  const std::string pressed = key ? std::string(1, *key) : "none";
  line::ShowText(line, "\r\n" + Coloured(5, "You pressed " + pressed + ". Goodbye!") + "\r\n");

  line::AddCallerEntry(line, "N", 1, "The Harbour Door", "DOOR", "key " + pressed);
  line::WriteBbsLog(line, "Door: the caller pressed " + pressed);
  door.Release();
  return toolkit::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  line::StandardConsole console;
  return toolkit::RunProgram({"door", std::cerr}, [&] { return Run(arguments, console); });
}
