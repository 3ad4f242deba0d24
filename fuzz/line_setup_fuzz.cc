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
    fuzzing::Require(line::LineCount(f.line.board) >= 1 && line::LineCount(f.line.board) <= 64);
    fuzzing::Require(f.line.board.HostSettings.record.size() == hostcfg::main_cfg::kRecordLength);
    line::LoadSystemPaths(f.line);
    const line::BoardDirectories& d = f.line.board.directories;
    for (const std::string* text :
         {&d.main, &d.path_2, &d.network_files, &d.network, &d.path_5, &d.control, &d.path_7}) {
      fuzzing::Require(text->empty() || text->ends_with("\\"));
    }
    line::RandomFraction(f.line);
  });
  // The set-up corrects main.cfg in memory only.
  fuzzing::Require(testing_support::ReadFile(f.Main() / "main.cfg") == parts[0]);
  return 0;
}
