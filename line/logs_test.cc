/*
 * Drives the log writers through a fixture that stands for one line: a test sets the line's number
 * or pending text, calls a writer, and compares the file's bytes, CR LF included, with the
 * expected text. The callers-list tests also build entries directly, to check the written files
 * against them. One test forks several writers to show that appends from separate processes do not
 * mix. The last checks number formatting without a fixture.
 */
#include "line/logs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "line/line_fixture.h"
#include "toolkit/errors.h"

namespace line {
namespace {

using test_support::LineFixture;
using testing_support::ReadFile;

// The braces make a two-byte string, byte 3 and then the character; with parentheses the 3 would
// be a count and give the character three times.
std::string Code(char c) { return std::string{3, c}; }

// The column after CH belongs to the sign: a blank for 0, 3 and 12, the minus for -1, which is why
// that case has no blank there.
TEST(LogLineTest, PrefixNamesTheLine) {
  const struct {
    std::int16_t node;
    std::string expected;
  } cases[] = {
      {0, "CH 0 text\r\n"}, {3, "CH 3 text\r\n"}, {12, "CH 12 text\r\n"}, {-1, "CH-1 text\r\n"}};
  for (const auto& c : cases) {
    LineFixture f(c.node);
    EXPECT_EQ(LogLine(f.line.NodeNumber, "text"), c.expected) << c.node;
  }
}

// The earlier line shows that a write appends, and the second call shows that the pending text was
// used up: it adds one line, not two.
TEST(WriteBbsLogTest, PendingLineGoesFirstOnce) {
  LineFixture f(3);
  f.Start();
  f.board.File("NET/bbs.log", "earlier\r\n");
  f.line.PendingLogLine = "User logged on";
  WriteBbsLog(f.line, "Carrier Lost!");
  EXPECT_EQ(f.line.PendingLogLine, "");
  WriteBbsLog(f.line, "Second");
  EXPECT_EQ(ReadFile(f.Main() / "NET" / "bbs.log"),
            "earlier\r\nCH 3 User logged on\r\nCH 3 Carrier Lost!\r\nCH 3 Second\r\n");
}

// The front door writes for the line of each call through one Line of its own: the number
// it gives names the line, and the program's own line and pending text are left alone.
TEST(WriteBbsLogTest, ForALineByNumber) {
  LineFixture f(0);
  f.Start();
  f.line.PendingLogLine = "the program's own";
  // The text's own CR LF turns into two blanks before the log's line end is added, so the entry
  // stays one line.
  WriteBbsLog(f.files, f.line.board, 5, "Call from 127.0.0.1\r\n");
  WriteBbsLog(f.files, f.line.board, -1, "x");
  EXPECT_EQ(ReadFile(f.Main() / "NET" / "bbs.log"), "CH 5 Call from 127.0.0.1  \r\nCH-1 x\r\n");
  EXPECT_EQ(f.line.NodeNumber, 0);
  EXPECT_EQ(f.line.PendingLogLine, "the program's own");
}

TEST(WriteNetworkLogTest, AppendsToAnAbsentLog) {
  LineFixture f(12);
  f.Start();
  WriteNetworkLog(f.line, "Packet sent");
  WriteNetworkLog(f.line, "Done");
  EXPECT_EQ(ReadFile(f.Main() / "NET" / "network.log"), "CH 12 Packet sent\r\nCH 12 Done\r\n");
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "NET" / "bbs.log"));
}

TEST(WriteBbsLogTest, RefusedOpenNamesTheFile) {
  LineFixture f;
  f.Start();
  // With the network directory pointed at a missing one, the append cannot create its file and has
  // to throw; a silent return would reach FAIL.
  f.line.board.directories.network_files = "C:\\KOVA\\NOSUCH\\";
  try {
    WriteBbsLog(f.line, "x");
    FAIL() << "no error";
  } catch (const toolkit::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("bbs.log"), std::string::npos) << error.what();
  }
}

// Lines from several processes at once stay whole: each write appends at the end as it is.
TEST(WriteBbsLogTest, LinesFromSeveralProcessesNeverInterleave) {
  LineFixture f;
  f.Start();
  constexpr int kWriters = 4, kLines = 200;
  std::vector<pid_t> children;
  for (int writer = 1; writer <= kWriters; ++writer) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child works on its own copy of the fixture and leaves by _exit, so it runs no
    // destructors and does not go on into the parent's checks.
    if (pid == 0) {
      f.line.NodeNumber = static_cast<std::int16_t>(writer);
      std::string text(100, static_cast<char>('a' + writer));
      for (int i = 0; i < kLines; ++i) WriteBbsLog(f.line, text);
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string log = ReadFile(f.Main() / "NET" / "bbs.log");
  std::map<std::string, int> seen;
  std::size_t at = 0;
  // Counts the log by distinct line. A torn or spliced write would add a further key, so exactly
  // four keys with 200 lines under each mean that the 800 writes arrived whole.
  while (at < log.size()) {
    std::size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    seen[log.substr(at, end - at)]++;
    at = end + 2;
  }
  ASSERT_EQ(seen.size(), std::size_t(kWriters));
  for (int writer = 1; writer <= kWriters; ++writer) {
    std::string expected =
        "CH " + std::to_string(writer) + " " + std::string(100, static_cast<char>('a' + writer));
    EXPECT_EQ(seen[expected], kLines) << writer;
  }
}

// The number takes 7 columns, the short text is padded to 9, the wide text to 30 and the line
// number to 2. Flag N picks colour 6 and the @ sign.
TEST(CallerEntryTest, LayoutOfAnEntry) {
  LineFixture f(3);
  f.Start();
  std::string entry = CallerEntry(f.line, "N", 1234, "Springfield, OR", "JOHN", "14400 bps");
  EXPECT_EQ(entry, Code('2') + "   1234" + Code('5') + ": " + Code('6') + "@" + "JOHN     " +
                       Code('5') + " " + "Springfield, OR               " + Code('1') + "Ch " +
                       " 3" + " " + Code('6') + "13:45" + " " + Code('5') + "14400 bps" +
                       Code('0'));
}

TEST(CallerEntryTest, NumberShortTextAndFlagVariants) {
  LineFixture f(12);
  f.Start();
  // Overlong parts differ: the 35-letter wide text is cut to 30, while the 12-letter short text
  // runs past its 9 columns whole. The first nine bytes are the two-byte colour code and seven
  // digits.
  std::string entry = CallerEntry(f.line, "Y", 123456789, std::string(35, 'w'), "ABCDEFGHIJKL", "");
  EXPECT_EQ(entry.substr(0, 9), Code('2') + "3456789") << "the last seven digits";
  EXPECT_NE(entry.find(Code('7') + "#ABCDEFGHIJKL" + Code('5') + " " + std::string(30, 'w') +
                       Code('1') + "Ch 12 "),
            std::string::npos)
      << entry;
  std::string negative = CallerEntry(f.line, "n", -42, "", "  AB  ", "");
  EXPECT_EQ(negative.substr(0, 9), Code('2') + "     42") << "the magnitude";
  EXPECT_NE(negative.find(Code('7') + "#  AB     " + Code('5')), std::string::npos)
      << "lower-case n is another flag; width from the trimmed text, at least 9: " << negative;
}

TEST(AddCallerEntryTest, AppendsToCallersListAndBoardLog) {
  LineFixture f(2);
  f.Start();
  AddCallerEntry(f.line, "N", 77, "Town", "ANN", "tail");
  std::string entry = CallerEntry(f.line, "N", 77, "Town", "ANN", "tail");
  EXPECT_EQ(ReadFile(f.Main() / "NET" / "CALLERS.LST"), entry + "\r\n");
  EXPECT_EQ(ReadFile(f.Main() / "NET" / "bbs.log"), "CH 2 " + entry + "\r\n");
}

// Text from outside never makes more than its one line of a shared log, nor carries escape
// sequences to the terminals the logs are shown on; the board's colour codes stay whole, as
// the screens that show the callers list read them.
TEST(LogTextTest, LineBreakingBytesBecomeBlanksInEveryLogAndCallerField) {
  // The NUL case gives its length because the literal would otherwise end at the NUL. Where a mark
  // is followed by CR or escape, the mark stays and the character alone becomes a blank.
  const struct {
    std::string name, text, logged;
  } cases[] = {
      {"CR LF", "Logon\r\nCH 0 Sysop password changed", "Logon  CH 0 Sysop password changed"},
      {"lone LF", "one\ntwo", "one two"},
      {"lone CR", "one\rtwo", "one two"},
      {"NUL", std::string("a\0b", 3), "a b"},
      {"code 26", "shown\x1ahidden", "shown hidden"},
      {"escape sequence", "\x1b[2J\x1b[31mred", " [2J [31mred"},
      {"colour codes stay whole", Code('4') + "blue" + Code('0') + "x",
       Code('4') + "blue" + Code('0') + "x"},
      {"a code before digits", Code('3') + "2400 bps", Code('3') + "2400 bps"},
      {"a code whose character is a mark", Code('\x03') + "4", Code('\x03') + "4"},
      {"a lone mark at the end", "x\x03", "x "},
      {"attribute codes likewise", std::string{4, 'A'} + "x\x04", std::string{4, 'A'} + "x "},
      {"a code whose character breaks the line", Code('\r') + "x" + Code('\x1b'),
       Code(' ') + "x" + Code(' ')},
      {"other control bytes stay", "a\tb\ac\bd\x7f", "a\tb\ac\bd\x7f"},
      {"code page 437 stays", "\xc9\xcd\xbb caf\x82", "\xc9\xcd\xbb caf\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LogText(c.text), c.logged) << c.name;

    LineFixture f(2);
    f.Start();
    f.line.PendingLogLine = c.text;
    WriteBbsLog(f.line, c.text);
    EXPECT_EQ(ReadFile(f.Main() / "NET" / "bbs.log"),
              "CH 2 " + c.logged + "\r\n" + "CH 2 " + c.logged + "\r\n")
        << c.name;
    WriteNetworkLog(f.line, c.text);
    EXPECT_EQ(ReadFile(f.Main() / "NET" / "network.log"), "CH 2 " + c.logged + "\r\n") << c.name;

    // The board log is removed so that the check below sees just the copy AddCallerEntry makes.
    std::filesystem::remove(f.Main() / "NET" / "bbs.log");
    AddCallerEntry(f.line, "N", 7, c.text, c.text, c.text);
    std::string entry = CallerEntry(f.line, "N", 7, c.logged, c.logged, c.logged);
    EXPECT_EQ(ReadFile(f.Main() / "NET" / "CALLERS.LST"), entry + "\r\n") << c.name;
    EXPECT_EQ(ReadFile(f.Main() / "NET" / "bbs.log"), "CH 2 " + entry + "\r\n") << c.name;
    EXPECT_EQ(entry, CallerEntry(f.line, "N", 7, c.text, c.text, c.text)) << c.name;
  }
}

// 3.3f lies slightly below 3.3, yet gives 3.30: the cut has to work on decimal digits, as cutting
// the exact binary value would give 3.29. Width 0 leaves no integer digits, and 0 decimals leave
// out the point too.
TEST(FormatNumberTest, Examples) {
  const struct {
    int width, decimals;
    float value;
    std::string expected;
  } cases[] = {
      {2, 0, 7, " 7"},         {2, 0, 123, "23"},     {3, 2, 3.25f, "  3.25"},
      {3, 3, 3.5f, "  3.500"}, {2, 1, -2.5f, " 2.5"}, {1, 3, 0.025f, "0.025"},
      {1, 2, 0.025f, "0.02"},  {2, 2, 7, " 7.00"},    {4, 2, 3.3f, "   3.30"},
      {0, 0, 5, ""},           {3, 0, -7.9f, "  7"},  {1, 9, 0.5f, "0.500000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatNumber(c.width, c.decimals, c.value), c.expected)
        << c.width << " " << c.decimals << " " << c.value;
  }
}

}  // namespace
}  // namespace line
