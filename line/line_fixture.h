// Test fixture of the line toolkit: a built board in a temporary directory (C:\KOVA), the real
// file layer on it, a settable clock, the memory console and a recording caller, and more
// line programs on the same board where lines meet.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "line/board_setup.h"
#include "line/line.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/board_builder.h"
#include "tests/test_session.h"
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

// What the line toolkit keeps of a line's program over a file layer: the memory console, the
// recording caller and the Line. Waiting moves the settable clock on instead of sleeping.
struct LineParts {
  LineParts(toolkit::Files& files, platform::FixedClock& clock, std::int16_t node)
      : line(files, console) {
    line.NodeNumber = node;
    line.caller = &caller;
    line.nap = [&clock] { clock.Advance(0.25); };
    console.Open();
  }

  // Loads the board's settings and paths as a line program starts.
  void Start() {
    LoadBoardSettings(line);
    LoadSystemPaths(line);
  }

  MemoryConsole console;
  RecordingCaller caller;
  Line line;
};

// A line's test session: the board (C:\KOVA, four lines, every flag off, the built-in driver)
// in a temporary directory that is the current one, and the program of one line on it.
struct LineFixture : testing_support::TestSession, LineParts {
  explicit LineFixture(std::int16_t node = 1)
      : TestSession({.short_name = "LINE"}), LineParts(files, clock, node), board(temp.path()) {
    board.Settings({});
  }

  std::filesystem::path Main() const { return board.main(); }

  testing_support::BoardBuilder board;
};

// The settable clock of a program that meets other programs' locks: its short waits for a
// lock pass in real time too, since the other programs let go of the lock in real time.
class ProgramClock : public platform::FixedClock {
 public:
  using FixedClock::FixedClock;
  void Sleep(std::chrono::microseconds duration) const override {
    if (waits) waits();
    FixedClock::Sleep(duration);
    host_.Sleep(duration);
  }

  // Called as each wait begins, so that a test learns when the program waits for another.
  std::function<void()> waits;

 private:
  platform::SystemClock host_;
};

// The file layer of another line's program on the same board, as each line runs a program of
// its own.
struct ProgramFiles {
  ProgramFiles(const testing_support::BoardBuilder& board, platform::FileSystem& file_system)
      : paths(file_system, board.main(), board.Environment()),
        files(file_system, paths, clock, "LINE") {}

  platform::DosPaths paths;
  ProgramClock clock{platform::DateTime{1993, 2, 4, 13, 45, 10, 0}};
  toolkit::Files files;
};

// Another line's program on a fixture's board; `file_system` may be a wrapper that slows or
// breaks its files.
struct OtherLine : ProgramFiles, LineParts {
  OtherLine(const testing_support::BoardBuilder& board, platform::FileSystem& file_system,
            std::int16_t node)
      : ProgramFiles(board, file_system), LineParts(files, clock, node) {}
};

}  // namespace line::test_support
