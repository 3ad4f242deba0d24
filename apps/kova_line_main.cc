// kova-line: runs as a program on one line of the board.
#include <filesystem>
#include <iostream>

#include "apps/kova_line_run.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::filesystem::path start;
  if (std::error_code error = platform::CurrentDirectory(start)) {
    std::cerr << "kova-line: cannot find the current directory: " << error.message() << "\n";
    return toolkit::kExitFileError;
  }
  // A closed screen or pipe (kova-line 1 show FILE | head) must not end the caller's call.
  platform::IgnoreBrokenPipe();
  line::StandardConsole console;
  platform::RealFileSystem file_system;
  platform::DosPaths paths(file_system, start);
  platform::SystemClock clock;
  apps::LineOutside outside{console, file_system, paths, clock, std::cout, std::cerr};
  return apps::RunKovaLine(arguments, outside);
}
