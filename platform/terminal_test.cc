#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace platform {
namespace {

// A temporary file standing for standard output.
class Capture {
 public:
  Capture() : file_(std::tmpfile(), &std::fclose) {}
  std::FILE* get() const { return file_.get(); }
  std::string Text() const {
    std::fflush(file_.get());
    std::rewind(file_.get());
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_.get()))
      text.append(buffer, n);
    std::fseek(file_.get(), 0, SEEK_END);
    return text;
  }

 private:
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ScreenModel, WritingWrapsAndScrollsOnlyTheWindow) {
  ScreenModel screen;
  screen.MoveTo(9, 1);
  screen.Write("status");
  screen.SetWindow(10, 24);
  screen.Clear();
  EXPECT_EQ(screen.Row(), 10);
  EXPECT_EQ(screen.RowText(9), "status");
  for (int i = 1; i <= 16; ++i) {
    screen.Write("line " + std::to_string(i));
    screen.NewLine();
  }
  EXPECT_EQ(screen.RowText(9), "status");  // above the window: kept
  EXPECT_EQ(screen.RowText(10), "line 3");
  EXPECT_EQ(screen.RowText(23), "line 16");
  EXPECT_EQ(screen.RowText(24), "");
  EXPECT_EQ(screen.Row(), 24);
  EXPECT_EQ(screen.RowText(25), "");

  screen.MoveTo(12, 79);
  screen.Write("abcd");  // past column 80: on in the next row
  EXPECT_EQ(screen.RowText(12).substr(78), "ab");
  EXPECT_EQ(screen.RowText(13), "cdne 6");  // written over what the row held
  EXPECT_EQ(screen.Column(), 3);
}

TEST(ScreenModel, WindowAndCursorStayOnTheScreen) {
  ScreenModel screen;
  screen.SetWindow(30, 5);
  EXPECT_EQ(screen.WindowTop(), 25);
  EXPECT_EQ(screen.WindowBottom(), 25);
  screen.MoveTo(0, 200);
  EXPECT_EQ(screen.Row(), 1);
  EXPECT_EQ(screen.Column(), 80);
  screen.SetWindow(1, 25);
  screen.MoveTo(25, 1);
  screen.Write("bottom");
  screen.NewLine();  // the whole screen scrolls
  EXPECT_EQ(screen.RowText(24), "bottom");
  EXPECT_EQ(screen.Row(), 25);
}

TEST(MemoryTerminal, ProgressDrawsLabelAndValueAndEndsTheLine) {
  MemoryTerminal terminal;
  terminal.Progress(10, 5, "Pass 1 of 3    ", " 50%");
  terminal.Progress(10, 5, "Pass 1 of 3    ", "100%");
  EXPECT_EQ(terminal.Screen().RowText(10), "    Pass 1 of 3    100%");
  EXPECT_EQ(terminal.Row(), 11);
}

TEST(PlainTerminal, PrintsEachLineOnceInItsFinalFormWithoutEscapes) {
  Capture out;
  {
    PlainTerminal terminal(out.get());
    terminal.Clear();
    terminal.Write("Title 1.0");
    terminal.NewLine();
    terminal.Write("=========");
    terminal.NewLine();
    terminal.NewLine();  // an empty line prints nothing
    // The status line: blanked, then written over from column 1.
    terminal.MoveTo(9, 1);
    terminal.Write(std::string(78, ' '));
    terminal.NewLine();
    terminal.MoveTo(9, 1);
    terminal.Write("Loading Subs List");
    terminal.NewLine();
    terminal.SetWindow(10, 24);
    terminal.Clear();
    // A line drawn in two goes: the overlay is printed as one line.
    terminal.Write("abcdef");
    terminal.MoveTo(10, 3);
    terminal.Write("XY");
    terminal.NewLine();
    // The same row redrawn with the same text is not printed again.
    terminal.MoveTo(9, 1);
    terminal.Write("Loading Subs List");
    terminal.NewLine();
  }
  std::string text = out.Text();
  EXPECT_EQ(text, "Title 1.0\n=========\nLoading Subs List\nabXYef\n");
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(PlainTerminal, ProgressIsPrintedOncePerLabelWithItsLastValue) {
  Capture out;
  {
    PlainTerminal terminal(out.get());
    terminal.SetWindow(10, 24);
    terminal.Clear();
    for (int percent = 0; percent <= 100; percent += 10) {
      terminal.Progress(10, 5, "Pass 1 of 3    ", std::to_string(percent) + "%");
    }
    for (int percent = 0; percent <= 100; percent += 25) {
      terminal.Progress(10, 5, "Pass 2 of 3    ", std::to_string(percent) + "%");
    }
    terminal.Progress(11, 1, "Checking Node @3       ", "");
    terminal.Progress(11, 1, "Checking Node @3       ", " 50%");
    terminal.Progress(11, 1, "Checking Node @7       ", "");
  }  // what is pending is printed when the terminal goes
  EXPECT_EQ(out.Text(),
            "    Pass 1 of 3    100%\n"
            "    Pass 2 of 3    100%\n"
            "Checking Node @3        50%\n"
            "Checking Node @7\n");
}

TEST(PlainTerminal, RepeatedLinesInTheScrollingWindowAreAllPrinted) {
  Capture out;
  {
    PlainTerminal terminal(out.get());
    terminal.SetWindow(10, 24);
    terminal.Clear();
    for (int i = 0; i < 20; ++i) {
      terminal.Write("same line");
      terminal.NewLine();
    }
  }
  EXPECT_EQ(CountOf(out.Text(), "same line\n"), 20u);
}

TEST(PlainTerminal, FlushPutsOutThePendingLineBeforeAnotherStreamWrites) {
  Capture out;
  PlainTerminal terminal(out.get());
  terminal.Write("half a line");
  terminal.Flush();
  EXPECT_EQ(out.Text(), "half a line\n");
  terminal.NewLine();
  EXPECT_EQ(out.Text(), "half a line\n");
}

TEST(AnsiTerminal, DrawsWithCursorAddressingAndAScrollRegion) {
  Capture out;
  {
    AnsiTerminal terminal(out.get());
    terminal.SetWindow(1, 25);
    terminal.Clear();
    terminal.Write("banner");
    terminal.NewLine();
    terminal.MoveTo(9, 1);
    terminal.Write("status");
    terminal.SetWindow(10, 24);
    terminal.Clear();
    EXPECT_EQ(terminal.Row(), 10);
    terminal.Progress(10, 5, "Pass 1 of 3    ", " 10%");
    terminal.Progress(10, 5, "Pass 1 of 3    ", " 10%");  // unchanged: not drawn again
    terminal.Progress(10, 5, "Pass 1 of 3    ", "100%");
  }
  std::string text = out.Text();
  EXPECT_NE(text.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(text.find("banner\r\n"), std::string::npos);
  EXPECT_NE(text.find("\x1b[9;1Hstatus"), std::string::npos);
  EXPECT_NE(text.find("\x1b[10;24r"), std::string::npos);
  EXPECT_NE(text.find("\x1b[10;1H\x1b[2K"), std::string::npos);  // rows of the window blanked
  EXPECT_NE(text.find("\x1b[24;1H\x1b[2K"), std::string::npos);
  EXPECT_EQ(text.find("\x1b[9;1H\x1b[2K"), std::string::npos);  // the status row is kept
  EXPECT_EQ(CountOf(text, "Pass 1 of 3     10%"), 1u);
  EXPECT_EQ(CountOf(text, "Pass 1 of 3    100%"), 1u);
  // Destruction gives the user's terminal back whole: no scroll region left behind.
  std::size_t region = text.rfind("\x1b[10;24r");
  std::size_t reset = text.rfind("\x1b[r");
  ASSERT_NE(reset, std::string::npos);
  EXPECT_GT(reset, region);
}

// Finishing leaves the terminal as the user had it, less the screen: plain attributes, the
// whole screen scrolling, the cursor on the row below the lowest one drawn, and nothing drawn
// after. A terminal never drawn on (a quiet run) gets no bytes at all.
TEST(AnsiTerminal, FinishPutsTheCursorBelowEverythingDrawn) {
  const struct {
    int last_row;
    std::string tail;
  } cases[] = {
      {11, "\x1b[0m\x1b[r\x1b[12;1H"},
      {25, "\x1b[0m\x1b[r\x1b[25;1H\r\n"},  // the bottom row used: one more line scrolls
  };
  for (const auto& c : cases) {
    Capture out;
    {
      AnsiTerminal terminal(out.get());
      terminal.SetWindow(10, 24);
      terminal.MoveTo(c.last_row, 1);
      terminal.Write("last");
      terminal.MoveTo(10, 1);  // the cursor above what was drawn
      terminal.Finish();
    }  // and nothing more when it goes
    std::string text = out.Text();
    EXPECT_TRUE(text.ends_with(c.tail)) << c.last_row << ": " << ::testing::PrintToString(text);
  }
  Capture untouched;
  { AnsiTerminal terminal(untouched.get()); }
  EXPECT_EQ(untouched.Text(), "");
}

// A progress line changed thousands of times a second is drawn at most 20 times a second,
// and its last form always is: here, the last percentage of each row stays on the screen.
TEST(AnsiTerminal, ProgressIsDrawnAtMostTwentyTimesASecondAndAlwaysInItsLastForm) {
  Capture out;
  auto start = std::chrono::steady_clock::now();
  {
    AnsiTerminal terminal(out.get());
    for (int step = 0; step <= 10000; ++step) {
      terminal.Progress(10, 5, "Pass 1 of 3    ", std::to_string(step / 100) + "%");
      terminal.Progress(11, 1, "Checking Node @" + std::to_string(step) + " ", "");
    }
  }
  auto elapsed = std::chrono::steady_clock::now() - start;
  std::string text = out.Text();
  std::size_t allowed = 2 * (2 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(50)));
  EXPECT_LE(CountOf(text, "Pass 1 of 3"), allowed);
  EXPECT_EQ(CountOf(text, "Pass 1 of 3    100%"), 1u);
  EXPECT_EQ(CountOf(text, "Checking Node @10000 "), 1u);
}

TEST(MakeTerminal, AFileIsNotATerminal) {
  Capture out;
  auto terminal = MakeTerminal(out.get());
  EXPECT_NE(dynamic_cast<PlainTerminal*>(terminal.get()), nullptr);
}

}  // namespace
}  // namespace platform
