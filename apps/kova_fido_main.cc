// kova-fido: export, pack and import Fido messages, look up telephone numbers and routes.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "apps/kova_fido_run.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::filesystem::path start;
  if (std::error_code error = platform::CurrentDirectory(start)) {
    std::cerr << "kova-fido: cannot find the current directory: " << error.message() << "\n";
    return toolkit::kExitFileError;
  }
  // Ctrl-C, kill and a hang-up end a run at its next safe point, tidied up (toolkit::Interrupted).
  platform::StopSignals stop_signals;
  // Status lines go to standard error so that standard output holds only the results.
  platform::PlainTerminal status(stderr);
  platform::RealFileSystem file_system;
  platform::DosPaths paths(file_system, start);
  platform::SystemClock clock;
  apps::FidoOutside outside{status, file_system, paths, clock, std::cout, std::cerr};
  outside.stop_signals = &stop_signals;
  return stop_signals.Ended(apps::RunKovaFido(arguments, outside));
}
