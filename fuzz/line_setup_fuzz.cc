// A line program's set-up on host files of any bytes: the input is cut into main.cfg,
// syspaths.cfg and NET.1 (read from the network files path that syspaths.cfg names), and
// LoadBoardSettings and LoadSystemPaths read them. The openers of the data files are left
// out: they create files where the paths point, and fuzzed paths point anywhere.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "line/board_setup.h"
#include "line/line_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzzing::SplitParts(fuzzing::AsText(data, size), 4);
  line::test_support::LineFixture f;
  f.board.File("main.cfg", parts[0]);
  if (!parts[1].empty()) f.board.File("syspaths.cfg", parts[1]);
  f.board.File("NET/NET.1", parts[2]);
  f.line.command_tail = parts[3];
  fuzzing::RunAllowingToolkitErrors([&] {
    line::LoadBoardSettings(f.line);
    fuzzing::Require(line::LineCount(f.line) >= 1 && line::LineCount(f.line) <= 64);
    fuzzing::Require(f.line.HostSettings.record.size() == hostcfg::main_cfg::kRecordLength);
    line::LoadSystemPaths(f.line);
    for (std::size_t i = 1; i < 8; ++i) {
      fuzzing::Require(f.line.PathText[i].empty() || f.line.PathText[i].ends_with("\\"));
    }
    line::RandomFraction(f.line);
  });
  // The set-up corrects main.cfg in memory only.
  fuzzing::Require(testing_support::ReadFile(f.Main() / "main.cfg") == parts[0]);
  return 0;
}
