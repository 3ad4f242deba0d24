// Test fixture of the line toolkit: a built board in a temporary directory (C:\KOVA), the real
// file layer on it, a settable clock, the memory console and a recording caller, and more
// line programs on the same board where lines meet.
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

// A line's program over a board's directory: its own file layer, clock, console and caller,
// as every line of a board runs a program of its own. Waiting moves the settable clock on
// instead of sleeping.
struct LineProgram {
  LineProgram(const testing_support::BoardBuilder& board, platform::FileSystem& file_system,
              std::int16_t node)
      : paths(board.main(), board.Environment()),
        files(file_system, paths, clock, "LINE"),
        line(files, console) {
    line.NodeNumber = node;
    line.caller = &caller;
    line.Nap = [this] { clock.Advance(0.25); };
    console.Open();
  }

  // Loads the board's settings and paths as a line program starts.
  void Start() {
    LoadBoardSettings(line);
    LoadSystemPaths(line);
  }

  platform::DosPaths paths;
  platform::FixedClock clock{platform::DateTime{1993, 2, 4, 13, 45, 10, 0}};
  toolkit::Files files;
  MemoryConsole console;
  RecordingCaller caller;
  Line line;
};

// A built board in a temporary directory, the current directory while it lives.
struct LineBoard {
  LineBoard() : board(temp.path()), cwd(board.main()) {
    board.Settings({});  // four lines, every flag off, the built-in driver
  }

  std::filesystem::path Main() const { return board.main(); }

  testing_support::ScopedTempDir temp;
  testing_support::BoardBuilder board;
  testing_support::ScopedCurrentDirectory cwd;
  platform::RealFileSystem file_system;
};

// The board and the program of one line on it.
struct LineFixture : LineBoard, LineProgram {
  explicit LineFixture(std::int16_t node = 1) : LineProgram(board, file_system, node) {}
};

}  // namespace line::test_support
