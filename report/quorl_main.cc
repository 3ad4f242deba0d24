// quorl: the area subscription report of a KOVA board.
#include <filesystem>
#include <iostream>

#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "report/quorl_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::filesystem::path start;
  if (std::error_code error = platform::CurrentDirectory(start)) {
    std::cerr << "quorl: cannot find the current directory: " << error.message() << "\n";
    return toolkit::kExitFileError;
  }
  // A closed standard output (quorl | head) does not stop the run: the report is written.
  platform::IgnoreBrokenPipe();
  platform::StopSignals stop_signals;
  auto terminal = platform::MakeTerminal(stdout);
  platform::RealFileSystem file_system;
  platform::DosPaths paths(file_system, start);
  platform::SystemClock clock;
  report::Outside outside{*terminal, file_system, paths, clock, std::cout, std::cerr};
  outside.stop_signals = &stop_signals;
  return stop_signals.Ended(report::RunQuorl(arguments, outside));
}
