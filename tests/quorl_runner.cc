/*
 * Calls report::RunQuorl inside the test process with a terminal held in memory and a clock that
 * starts at a set time, then copies the status, both text streams and the screen into a plain
 * result.
 */
#include "tests/quorl_runner.h"

#include <algorithm>
#include <sstream>

#include "platform/clock.h"
#include "report/quorl_run.h"
#include "tests/test_support.h"

namespace testing_support {

QuorlResult RunQuorlOn(const BoardBuilder& board, const std::vector<std::string>& arguments,
                       platform::FileSystem* file_system,
                       std::vector<std::pair<std::string, std::string>> environment) {
  // The current directory belongs to the whole process, so it changes only while this call runs
  // and goes back on return.
  ScopedCurrentDirectory in_main(board.main());
  platform::MemoryTerminal terminal;
  platform::RealFileSystem real;
  platform::FileSystem& chosen = file_system != nullptr ? *file_system : real;
  platform::DosPaths paths(chosen, board.main(), board.Environment(environment));
  platform::FixedClock clock(platform::DateTime{2026, 12, 22, 10, 20, 30, 0.0}, 0.25);
  std::ostringstream out, errors;
  report::Outside outside{
      terminal, chosen, paths, clock, out, errors, board.Environment(environment)};
  QuorlResult result;
  result.status = report::RunQuorl(arguments, outside);
  result.out = out.str();
  result.errors = errors.str();
  // Screen rows count from 1 and the vector from 0, so row 1 lands in screen[0].
  for (int row = 1; row <= platform::kScreenRows; ++row) {
    result.screen.push_back(terminal.Screen().RowText(row));
  }
  return result;
}

std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no set order, so sorting lets tests compare with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_support
