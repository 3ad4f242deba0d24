#include "line/caller_output.h"

#include <gtest/gtest.h>

#include "line/line_fixture.h"
#include "toolkit/errors.h"

namespace line {
namespace {

using test_support::LineFixture;

std::string Esc(const std::string& rest) { return "\x1b" + rest; }
std::string Code(char c) { return std::string{kColourMark, c}; }

class CallerOutputTest : public ::testing::Test {
 protected:
  CallerOutputTest() { line.board.ColourTable = StandardColourTable(); }
  LineFixture fixture;
  Line& line = fixture.line;
  test_support::RecordingCaller& caller = fixture.caller;
  MemoryConsole& console = fixture.console;
};

TEST_F(CallerOutputTest, AnsiSequencesSendOnlyWhatChanged) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {Code('4') + "x", Esc("[1;44;37m") + "x"},
      {Code('0') + Code('4'), Esc("[0m") + Esc("[1;44m")},
      {Code('4') + Code('K'), Esc("[1;44;37m") + Esc("[36m")},
      {Code('1') + Code('3'), Esc("[1;36m") + Esc("[0;35m")},
      {Code('4') + Code('4') + "a" + Code('4'), Esc("[1;44;37m") + "a"},
      // "a" is index 42: bold foreground 6 on the current background.
      {Code('4') + Code('a'), Esc("[1;44;37m") + Esc("[36m")},
      {Code('z'), Esc("[1;331m")},
      // ":" (code 58) is index 3, like "3".
      {Code(':'), Esc("[35m")},
  };
  for (const Case& c : cases) {
    LineFixture f;
    f.line.board.ColourTable = StandardColourTable();
    ShowText(f.line, c.text);
    EXPECT_EQ(f.caller.sent, c.expected) << "text " << ::testing::PrintToString(c.text);
    EXPECT_EQ(f.console.Written(), c.expected) << "text " << ::testing::PrintToString(c.text);
  }
}

// Leaving bold resets all attributes, so the state passes through 7 on 0 before it takes
// foreground 5.
TEST_F(CallerOutputTest, ColourStateFollowsTheSequences) {
  ShowText(line, Code('1') + Code('3'));
  EXPECT_EQ(line.CurrentIntensity, 0);
  EXPECT_EQ(line.CurrentForeground, 5);
  EXPECT_EQ(line.CurrentBackground, 0);
  ShowText(line, Code('0'));
  EXPECT_EQ(line.CurrentForeground, 7);
  EXPECT_EQ(line.CurrentBackground, 0);
  EXPECT_EQ(line.CurrentIntensity, 0);
}

TEST_F(CallerOutputTest, TextWithoutCodesAndALoneMarkAtTheEnd) {
  ShowText(line, "Hello, caller\r\n");
  EXPECT_EQ(caller.sent, "Hello, caller\r\n");
  ShowText(line, "before" + std::string(1, kColourMark));
  EXPECT_EQ(caller.sent, "Hello, caller\r\nbefore");
  // Still the starting value, so the lone mark was not taken as a code.
  EXPECT_EQ(line.CurrentForeground, 0);
  EXPECT_EQ(console.Written(), caller.sent);
}

// The code character must go together with its mark, or stray digits would show in the text.
TEST_F(CallerOutputTest, NoColourModeRemovesTheCodes) {
  line.TerminalMode = kTerminalNone;
  ShowText(line, Code('4') + "blue" + Code('0') + " plain" + Code('z'));
  EXPECT_EQ(caller.sent, "blue plain");
  EXPECT_EQ(console.Written(), "blue plain");
}

// "A" goes out as byte 10, its index, and the local console gets no form of the code.
TEST_F(CallerOutputTest, RawModeSendsTwoByteCodesToTheCallerOnly) {
  line.TerminalMode = kTerminalRaw;
  ShowText(line, Code('A') + "x" + Code('0') + Code('z'));
  // "z" is index 67, still within raw range; index 0 goes out as the bytes 3 and 0.
  EXPECT_EQ(caller.sent, std::string("\x03\x0a") + "x" + std::string("\x03\x00", 2) + "\x03\x43");
  EXPECT_EQ(console.Written(), "x");
}

// The raw branch of SetColour does not ask for local mode but Output does, so the code reaches the
// caller link and the "x" does not.
TEST_F(CallerOutputTest, RawCodesGoOutEvenOnTheLocalLine) {
  line.TerminalMode = kTerminalRaw;
  caller.local_mode = true;
  ShowText(line, Code('A') + "x");
  EXPECT_EQ(caller.sent, "\x03\x0a");
  EXPECT_EQ(console.Written(), "x");
}

TEST_F(CallerOutputTest, LocalModeSendsNothingToTheCaller) {
  caller.local_mode = true;
  ShowText(line, Code('4') + "local");
  EXPECT_EQ(caller.sent, "");
  EXPECT_EQ(console.Written(), Esc("[1;44;37m") + "local");
}

TEST_F(CallerOutputTest, PseudoDosModeKeepsCallerOutputOffTheLocalScreen) {
  line.LocalDisplay = false;
  ShowText(line, Code('4') + "remote");
  EXPECT_EQ(caller.sent, Esc("[1;44;37m") + "remote");
  EXPECT_EQ(console.Written(), "");
}

// ShowText gives up before its first part when the carrier is gone, while SetColour called on its
// own makes no such check for index 4.
TEST_F(CallerOutputTest, LostCarrierShowsNothingButColourSequencesStillGo) {
  caller.carrier = false;
  ShowText(line, "text" + Code('4'));
  EXPECT_EQ(caller.sent, "");
  SetColour(line, 4);
  EXPECT_EQ(caller.sent, Esc("[1;44;37m"));
  SetColour(line, 0);  // the reset goes through ShowText
  EXPECT_EQ(caller.sent, Esc("[1;44;37m"));
}

// "/" stands just before "0" and gives index -1; the code is swallowed in both modes and the text
// after it still goes out.
TEST_F(CallerOutputTest, IndexesBelowZeroChangeNothing) {
  ShowText(line, Code('/') + "x");
  EXPECT_EQ(caller.sent, "x");
  line.TerminalMode = kTerminalRaw;
  ShowText(line, Code('/') + "y");
  EXPECT_EQ(caller.sent, "xy");
}

TEST(ColourCodeTest, CodesAndIndexesRoundTrip) {
  // The literals are split because a hex escape takes in every hex digit that follows it, so an
  // unsplit 0, 9 or A would become part of the escape.
  EXPECT_EQ(ColourCode(0),
            "\x03"
            "0");
  EXPECT_EQ(ColourCode(9),
            "\x03"
            "9");
  EXPECT_EQ(ColourCode(10),
            "\x03"
            "A");
  EXPECT_EQ(ColourCode(35),
            "\x03"
            "Z");
  for (int index = 0; index <= 35; ++index) {
    EXPECT_EQ(ColourIndex(ColourCode(index)[1]), index) << index;
  }
  EXPECT_EQ(ColourIndex('a'), 42);
  EXPECT_EQ(ColourIndex('z'), 67);
  // The characters between "9" and "A" fold back onto 3 to 9: "@" is 16 - 7 = 9.
  EXPECT_EQ(ColourIndex('@'), 9);
}

TEST_F(CallerOutputTest, EraseCharsSendsBackspaceBlankBackspace) {
  EraseChars(line, 3);
  EXPECT_EQ(caller.sent, "\b \b\b \b\b \b");
  caller.sent.clear();
  EraseChars(line, 0);
  // A count below zero must act like 0, as the loop never starts.
  EraseChars(line, -2);
  EXPECT_EQ(caller.sent, "");
}

TEST_F(CallerOutputTest, ClearCallerScreenResetsColoursAndPageCount) {
  line.ClearScreenText = "\x0c";
  line.PageLineCount = 17;
  ShowText(line, Code('4'));
  // Drops the colour sequence, so the comparison sees the clear alone: colour reset,
  // ClearScreenText, then the ANSI erase.
  caller.sent.clear();
  ClearCallerScreen(line);
  EXPECT_EQ(caller.sent, Esc("[0m") + "\x0c" + Esc("[2J"));
  EXPECT_EQ(line.PageLineCount, 0);
  EXPECT_EQ(line.CurrentForeground, 7);
}

TEST_F(CallerOutputTest, ClearLocalScreenErasesAndHomesTheCursor) {
  ClearLocalScreen(line);
  // The "<home>" is how the memory console records HomeCursor.
  EXPECT_EQ(console.Written(), Esc("[2J") + "\r\n<home>");
  EXPECT_EQ(caller.sent, "");
}

TEST_F(CallerOutputTest, PseudoDosEditingRunsTheCommandOnEnter) {
  line.LocalDisplay = false;
  console.Type("dix\br\r");
  // Six keys: d, i, x, backspace, r and Enter. The backspace takes out the x, so "dir" is run.
  for (int i = 0; i < 6; ++i) PseudoDosKey(line);
  ASSERT_EQ(console.Commands().size(), 1u);
  EXPECT_EQ(console.Commands()[0], "dir");
  EXPECT_EQ(line.CommandLine, "");
  EXPECT_EQ(console.Written(),
            "dix\b \br\r\n\r\nPseudo-DOS Multitasking Mode ([Esc] to Exit)\r\nDOS Command> ");
}

// Enter on an empty line runs nothing but still repeats the heading and prompt, and a backspace
// there echoes nothing.
TEST_F(CallerOutputTest, PseudoDosEmptyEnterAndBackspaceOnNothing) {
  line.LocalDisplay = false;
  console.Type("\b\r");
  PseudoDosKey(line);
  PseudoDosKey(line);
  PseudoDosKey(line);  // no key waiting: nothing happens
  EXPECT_TRUE(console.Commands().empty());
  EXPECT_EQ(console.Written(),
            "\r\n\r\nPseudo-DOS Multitasking Mode ([Esc] to Exit)\r\nDOS Command> ");
}

// Escape also restores LocalDisplay, so the text shown next reaches the console again.
TEST_F(CallerOutputTest, EscapeLeavesPseudoDosMode) {
  line.LocalDisplay = false;
  console.Type("ab\x1b");
  for (int i = 0; i < 3; ++i) PseudoDosKey(line);
  EXPECT_TRUE(line.LocalDisplay);
  EXPECT_EQ(console.Written(), "ab" + Esc("[2J") + "\r\n<home>");
  ShowText(line, "seen");
  EXPECT_EQ(console.Written(), "ab" + Esc("[2J") + "\r\n<home>seen");
}

// Code that may write before the console is opened has to ask IsOpen first, as the port's
// show_local hook does.
TEST(LocalConsoleTest, WritingBeforeTheConsoleIsOpenIsRefused) {
  MemoryConsole console;
  EXPECT_THROW(console.Write("x"), toolkit::FileError);
  StandardConsole standard;
  EXPECT_THROW(standard.Write("x"), toolkit::FileError);
}

TEST(LocalConsoleTest, OperatorCommandsRunThroughTheShell) {
  testing_support::ScopedTempDir folder;
  StandardConsole console;
  std::string marker = (folder.path() / "ran").string();
  // The command's own exit status comes back, and the single quotes keep a path with blanks in one
  // piece for the shell.
  EXPECT_EQ(console.RunCommand("echo dir > '" + marker + "'; exit 3"), 3);
  EXPECT_EQ(testing_support::ReadFile(marker), "dir\n");
}

}  // namespace
}  // namespace line
