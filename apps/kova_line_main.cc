// kova-line: runs as a program on one line of the board.
#include <filesystem>
#include <iostream>

#include "apps/kova_line_run.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::error_code error;
  std::filesystem::path start = std::filesystem::current_path(error);
  if (error) {
    std::cerr << "kova-line: cannot find the current directory: " << error.message() << "\n";
    return apps::kLineExitFileError;
  }
  line::StandardConsole console;
  platform::RealFileSystem file_system;
  platform::DosPaths paths(start);
  platform::SystemClock clock;
  apps::LineOutside outside{console, file_system, paths, clock, std::cout, std::cerr};
  return apps::RunKovaLine(arguments, outside);
}
