/*
 * Checks the console against an in-memory screen, a plain-text terminal and real folders in a
 * temporary directory. The fixture starts each of its tests in a board directory on drive C, with
 * drive D mapped to a second folder and an open trace running. Screen tests read back rows, window
 * edges and cursor moves; directory tests compare the process's real current directory with the
 * one expected. Files are closed before their content is compared, because BoardFile holds writes
 * back until then.
 */
#include "toolkit/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace toolkit {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// A program of the family with a banner: the report's own texts.
const Identity kBannerIdentity{
    "KOVA Message & File Area Subscription",
    "QUORL",
    "5.60.01",
    "4th February 1993",
    {"Area subscription report for KOVA boards, released 4th February 1993",
     "Written for the operators of KOVA boards and their mail networks",
     "Shows which network areas this board and its client nodes carry",
     "Run it from the board's main directory: quorl NETWORKID=<n>"}};

// An in-memory screen that also keeps every cursor move it was asked for.
class RecordingTerminal : public platform::MemoryTerminal {
 public:
  // Records the move before passing it on, so the list holds the position asked for, whatever the
  // screen makes of it.
  void MoveTo(int row, int column) override {
    moves.emplace_back(row, column);
    MemoryTerminal::MoveTo(row, column);
  }
  std::vector<std::pair<int, int>> moves;
};

// A board directory with drive D mapped to a second folder; the run starts in the board.
class ConsoleTest : public ::testing::Test {
 protected:
  // The folders are made before any test changes directory. The trace starts here, while the run
  // is still in the board, which the last test of the file relies on.
  ConsoleTest() : console_(terminal_, files_, kBannerIdentity) {
    std::filesystem::create_directories(board() / "NET");
    std::filesystem::create_directories(dir_.path() / "d" / "Net");
    session_.paths.SetMainDirectory("C:\\KOVA");
    files_.TraceFile(trace_name_, "OPEN");
  }

  const std::filesystem::path& board() const { return session_.start; }
  std::string Row(int row) const { return terminal_.Screen().RowText(row); }

  // Declared first because dir_ and files_ are references into it and console_ keeps a reference
  // to files_; members are built in this order and destroyed in reverse.
  testing_support::TestSession session_{{.start = "c/KOVA",
                                         .drives = {{'D', "d"}},
                                         .now = {2026, 12, 22, 10, 20, 30, 0.0},
                                         .short_name = "QUORL"}};
  const ScopedTempDir& dir_ = session_.temp;
  Files& files_ = session_.files;
  RecordingTerminal terminal_;
  Console console_;
  std::string trace_name_;
};

// An open report must stay empty when ShowBanner is called without it: only the overload that
// takes a file writes to one.
TEST_F(ConsoleTest, BannerHasNineLinesOnTheScreenAndOnlyThere) {
  BoardFile report = files_.OpenFile("quorl.txt", FileMode::kOutput, FileAccess::kNotStated, 5);
  // Row 20 lies below the nine banner lines, so only the clearing of the screen can remove this
  // text.
  terminal_.MoveTo(20, 1);
  terminal_.Write("left from before");
  console_.ShowBanner();
  report.Close();
  EXPECT_EQ(ReadFile(board() / "quorl.txt"), "");  // channel 0: the screen alone

  std::string title = "KOVA Message & File Area Subscription 5.60.01";
  EXPECT_EQ(Row(1), title);
  EXPECT_EQ(Row(2), std::string(title.size(), '='));
  EXPECT_EQ(Row(3), "");
  // Row 4 is the first credit line, which ends with the date. Were the row shorter than the date,
  // the subtraction would wrap and substr would throw, which also fails the test.
  EXPECT_EQ(Row(4).substr(Row(4).size() - std::string("4th February 1993").size()),
            "4th February 1993");
  // The four credit lines take rows 4 to 7; the two empty lines after them make rows 8 and 9 blank
  // and leave the cursor on row 10.
  for (int row = 5; row <= 7; ++row) EXPECT_NE(Row(row), "") << row;
  EXPECT_EQ(Row(8), "");
  EXPECT_EQ(Row(9), "");
  EXPECT_EQ(Row(20), "");  // the screen was cleared
  EXPECT_EQ(terminal_.Row(), 10);
  EXPECT_EQ(terminal_.Screen().WindowTop(), 1);
  EXPECT_EQ(terminal_.Screen().WindowBottom(), 25);
}

TEST_F(ConsoleTest, BannerOnChannelFiveGoesToTheFileToo) {
  BoardFile report = files_.OpenFile("quorl.txt", FileMode::kOutput, FileAccess::kNotStated, 5);
  console_.ShowBanner(report);
  report.Close();
  std::string expected;
  // WriteLine ends each line with CR and LF, the empty ones too, so the file keeps all nine lines.
  for (const auto& line : console_.BannerLines()) expected += line + "\r\n";
  EXPECT_EQ(console_.BannerLines().size(), 9u);
  EXPECT_EQ(ReadFile(board() / "quorl.txt"), expected);
  for (int row = 1; row <= 9; ++row) {
    EXPECT_EQ(Row(row), console_.BannerLines()[static_cast<std::size_t>(row - 1)]) << row;
  }
}

TEST_F(ConsoleTest, StatusLeavesRowsTenToTwentyFourAsTheClearedWindow) {
  console_.ShowBanner();
  // At 40 characters this is longer than the 17 of the next status, so row 9 matches below only if
  // the old tail was blanked out.
  console_.ShowStatus("Reading the network table of a long name");
  terminal_.Write("work");
  // Each row is filled without a line end, so that row 24 does not scroll the others before they
  // are cleared.
  for (int row = 10; row <= 24; ++row) {
    terminal_.MoveTo(row, 1);
    terminal_.Write("row " + std::to_string(row));
  }
  console_.ShowStatus("Loading Subs List");
  EXPECT_EQ(Row(1), "KOVA Message & File Area Subscription 5.60.01");
  EXPECT_EQ(Row(9), "Loading Subs List");
  for (int row = 10; row <= 24; ++row) EXPECT_EQ(Row(row), "") << row;
  EXPECT_EQ(terminal_.Row(), 10);
  EXPECT_EQ(terminal_.Screen().Column(), 1);
  EXPECT_EQ(terminal_.Screen().WindowTop(), 10);
  EXPECT_EQ(terminal_.Screen().WindowBottom(), 24);

  // Writing at the window's foot scrolls the work area, never the banner or status.
  for (int i = 0; i < 30; ++i) console_.PrintLine("progress " + std::to_string(i));
  EXPECT_EQ(Row(9), "Loading Subs List");
  EXPECT_EQ(Row(23), "progress 29");
  console_.FullScreenWindow();
  EXPECT_EQ(terminal_.Screen().WindowTop(), 1);
  EXPECT_EQ(terminal_.Screen().WindowBottom(), 25);
}

TEST_F(ConsoleTest, StatusLongerThanEightyBytesRunsOnIntoRowTenWhichIsCleared) {
  console_.ShowBanner();
  // These 84 bytes fill row 9 and put TAIL on row 10. The full-screen window is still set at that
  // moment, so the text runs on without scrolling the banner, and the clearing of the work area
  // then removes the tail.
  std::string status = std::string(80, 'S') + "TAIL";
  console_.ShowStatus(status);
  EXPECT_EQ(Row(9), std::string(80, 'S'));
  EXPECT_EQ(Row(10), "");
  EXPECT_EQ(Row(8), "");
  EXPECT_EQ(terminal_.Row(), 10);
}

TEST_F(ConsoleTest, RunShellRunsTheCommandThroughTheShellAndPutsTheCursorBack) {
  console_.ShowStatus("status");
  terminal_.MoveTo(15, 7);
  // Forgets the moves made while setting up, so that only those of RunShell are compared.
  terminal_.moves.clear();
  // The sum is worked out by the shell, so 42 in the file shows that the command was not run as a
  // bare program. The relative name also shows that it ran in the board directory.
  EXPECT_EQ(console_.RunShell("echo $((6 * 7)) > answer.txt"), 0);
  EXPECT_EQ(ReadFile(board() / "answer.txt"), "42\n");
  EXPECT_EQ(terminal_.moves, (std::vector<std::pair<int, int>>{{14, 1}, {15, 1}}));
  EXPECT_EQ(terminal_.Row(), 15);

  // Row 10 is the edge case: stepping up would put the cursor on the status line, so only the
  // closing move is expected.
  terminal_.MoveTo(10, 4);
  terminal_.moves.clear();
  EXPECT_EQ(console_.RunShell("exit 3"), 3);
  EXPECT_EQ(terminal_.moves, (std::vector<std::pair<int, int>>{{10, 1}}));

  terminal_.MoveTo(3, 1);
  terminal_.moves.clear();
  console_.RunShell("true");
  EXPECT_EQ(terminal_.moves, (std::vector<std::pair<int, int>>{{3, 1}}));
}

// A plain terminal has no rows to redraw, so 101 progress calls on one label must leave one line,
// with the last value. Blank banner lines are left out, and column 5 becomes four leading blanks.
TEST_F(ConsoleTest, PlainOutputHasTheBannerTheStatusAndEachProgressOnce) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), &std::fclose);
  {
    // The inner block ends the terminal's life before the file is read, so anything it writes on
    // destruction is counted too.
    platform::PlainTerminal plain(out.get());
    Console console(plain, files_, kBannerIdentity);
    console.ShowBanner();
    console.ShowStatus("Loading Subs List");
    for (int percent = 0; percent <= 100; ++percent) {
      console.Progress(kWorkTop, 5, "Pass 1 of 3    ", std::to_string(percent) + "%");
    }
    console.ShowStatus("Loading Subs List");  // shown again: the same line, not printed twice
    console.Progress(11, 1, "Checking Node @7       ", "100%");
  }
  std::string expected;
  // The fixture's console supplies the lines, as the inner one is gone by now; both were given the
  // same identity.
  for (const auto& line : console_.BannerLines()) {
    if (!line.empty()) expected += line + "\n";
  }
  expected += "Loading Subs List\n    Pass 1 of 3    100%\nChecking Node @7       100%\n";
  std::fflush(out.get());
  // A C stream that was written must be flushed or repositioned before it is read.
  std::rewind(out.get());
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out.get())) text.append(buffer, n);
  EXPECT_EQ(text, expected);
}

TEST(DirectoryArgument, NormalisesThePathAndKeepsTheRootOfABareDrive) {
  struct Case {
    std::string path, argument, stored;
  };
  // Each row gives the path passed in, the argument returned and what the caller's variable holds
  // afterwards. The last two differ only for a bare drive, where the argument gets its backslash
  // back.
  const Case cases[] = {
      {"C:", "C:\\", "C:"},
      {"C:\\", "C:\\", "C:"},
      {"C:\\   ", "C:\\", "C:"},
      {"D:\\NET\\", "D:\\NET", "D:\\NET"},
      {"D:\\NET\\\\", "D:\\NET\\", "D:\\NET\\"},  // only one backslash goes
      {"C:\\KOVA   ", "C:\\KOVA", "C:\\KOVA"},
      {"NET", "NET", "NET"},
      {"NET\\", "NET", "NET"},
      {"\\", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // The function rewrites its argument, so it gets a copy and the original stays for the
    // messages.
    std::string path = c.path;
    EXPECT_EQ(DirectoryArgument(path), c.argument) << "\"" << c.path << "\"";
    EXPECT_EQ(path, c.stored) << "\"" << c.path << "\"";
  }
}

TEST_F(ConsoleTest, ChangeDirectoryMovesTheProgramAndNormalisesTheCallersPath) {
  struct Case {
    std::string path, stored;
    std::filesystem::path now_in;
  };
  // The order matters, since each change starts where the one before ended: ".." leads to the
  // board only because the run is in NET by then. Lower-case names must find the upper-case
  // folders.
  const Case cases[] = {
      {"D:\\NET\\", "D:\\NET", dir_.path() / "d" / "Net"},
      {"C:\\", "C:", dir_.path() / "c"},
      {"c:\\kova\\net", "c:\\kova\\net", board() / "NET"},
      {"..", "..", board()},
      {"net\\", "net", board() / "NET"},  // relative to where the last change went
      {"D:", "D:", dir_.path() / "d"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    ChangeDirectory(files_, path);
    EXPECT_EQ(path, c.stored) << c.path;
    EXPECT_EQ(std::filesystem::current_path(), c.now_in) << c.path;
  }
}

TEST_F(ConsoleTest, RefusedChangeIsAFileErrorAndTheDirectoryStays) {
  std::string path = "C:\\KOVA\\NOWHERE\\";
  try {
    ChangeDirectory(files_, path);
    FAIL() << "a missing directory was entered";
  } catch (const FileError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("C:\\KOVA\\NOWHERE"), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
  // The caller's path is normalised before the change is tried, so it has lost its backslash even
  // though the change was refused.
  EXPECT_EQ(path, "C:\\KOVA\\NOWHERE");
  EXPECT_EQ(std::filesystem::current_path(), board());

  // Drive Q is not mapped in this session, and the message must name the setting for it.
  path = "Q:\\X";
  try {
    ChangeDirectory(files_, path);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("KOVA_DRIVE_Q"), std::string::npos) << e.what();
  }
  path = "";
  ChangeDirectory(files_, path);  // "cd" alone changes nothing
  EXPECT_EQ(std::filesystem::current_path(), board());
}

TEST_F(ConsoleTest, TraceFileCloseAfterChangeDirectoryDeletesTheTraceInTheBoard) {
  files_.FileExists("NET\\absent.dat");
  std::string path = "D:\\NET";
  ChangeDirectory(files_, path);
  // A file of the same name in the new current directory must survive: closing the trace has to
  // delete the one in the board, not whatever the bare name now leads to.
  WriteFile(dir_.path() / "d" / "Net" / trace_name_, "not ours");
  files_.TraceFile(trace_name_, "CLOSE");
  EXPECT_FALSE(std::filesystem::exists(board() / trace_name_));
  EXPECT_EQ(ReadFile(dir_.path() / "d" / "Net" / trace_name_), "not ours");
}

}  // namespace
}  // namespace toolkit
