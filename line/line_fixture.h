// Test fixture of the line toolkit: a built board in a temporary directory (C:\KOVA), the real
// file layer on it, a settable clock, the memory console and a recording caller.
#pragma once

#include <memory>
#include <string>

#include "line/board_setup.h"
#include "line/line.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/board_builder.h"
#include "tests/test_support.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace line::test_support {

// Keeps what the caller was sent; the carrier and the local mode are set by the test.
class RecordingCaller : public CallerLink {
 public:
  bool LocalMode() const override { return local_mode; }
  bool CheckCarrier() override {
    ++carrier_checks;
    return carrier;
  }
  void SendText(std::string_view bytes) override { sent += bytes; }

  bool local_mode = false;
  bool carrier = true;
  int carrier_checks = 0;
  std::string sent;
};

struct LineFixture {
  explicit LineFixture(std::int16_t node = 1)
      : board(temp.path()),
        cwd(board.main()),
        paths(board.main(), board.Environment()),
        files(file_system, paths, clock, "LINE"),
        line(files, console) {
    board.Settings({});  // four lines, every flag off, the built-in driver
    line.NodeNumber = node;
    line.caller = &caller;
    // Waiting moves the settable clock on instead of sleeping.
    line.Nap = [this] { clock.Advance(0.25); };
    console.Open();
  }

  // Loads the board's settings and paths as a line program starts.
  void Start() {
    LoadBoardSettings(line);
    LoadSystemPaths(line);
  }

  std::filesystem::path Main() const { return board.main(); }

  testing_support::ScopedTempDir temp;
  testing_support::BoardBuilder board;
  testing_support::ScopedCurrentDirectory cwd;
  platform::RealFileSystem file_system;
  platform::DosPaths paths;
  platform::FixedClock clock{platform::DateTime{1993, 2, 4, 13, 45, 10, 0}};
  toolkit::Files files;
  MemoryConsole console;
  RecordingCaller caller;
  Line line;
};

}  // namespace line::test_support
