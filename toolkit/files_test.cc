/*
 * Runs the file layer against real temporary folders and compares what its handles answer with the
 * bytes then on the disk. Most tests share a fixture that opens the trace before the test body
 * starts, because a traced open without one is refused; channel 9 is therefore in use from the
 * beginning. Input is laid down and results are read back by host path, around the layer under
 * test, so a mistake in the layer cannot hide itself. A channel number must be closed before it is
 * opened again, which is why loops and reused handles close first. Tests about a second program or
 * another time of day build a further Files or session of their own.
 */
#include "toolkit/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/faulty_file_system.h"
#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace toolkit {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedCurrentDirectory;
using testing_support::ScopedTempDir;
using testing_support::TestSession;
using testing_support::WriteFile;

// A lookup that finds no variable set, so that a DosPaths built by hand in a test does not depend
// on the environment the tests are run from.
platform::DosPaths::Environment NoEnvironment() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

// 10:20:30 is second 37230 of the day: trace names end in "230".
constexpr platform::DateTime kMorning{2026, 12, 22, 10, 20, 30, 0.0};

// The search moves on by one byte after a match, so overlapping matches count too: "aaa" holds
// "aa" twice. The parts counted here, "\r\n" and "File=", cannot overlap themselves. An empty part
// would match at each position and give the text's size plus one.
std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A run in a fresh directory that is the current one, with its trace open. Every file goes
// through a FaultyFileSystem, which forwards everything until a test breaks something.
class FilesTest : public ::testing::Test {
 protected:
  // The body runs after the members below are set up, so files_ is already bound and trace_name_
  // is an empty string ready to take the name. The trace lands in the current directory, which the
  // session has made the temporary one.
  FilesTest() { files_.TraceFile(trace_name_, "OPEN"); }

  // A plain host path, with no DOS name lookup: the case has to be that of the file on the disk,
  // where the names given to files_ may differ in case.
  std::filesystem::path At(const std::string& name) const { return dir_.path() / name; }
  // As the run goes on: the entries so far, without the room after them.
  std::string TraceText() const { return std::string(TraceEntries(ReadFile(At(trace_name_)))); }
  // Counts CR LF pairs, five to an entry, so a test can tell the number of traced opens from it.
  std::size_t TraceLines() const { return CountOf(TraceText(), "\r\n"); }

  // Writes the bytes to one fixed file name, replacing the last case's, and reads them back
  // through a traced kInput open. Channel 1 must be free when this is called, and is free again
  // when it returns.
  std::vector<std::string> ReadAllLines(const std::string& bytes) {
    WriteFile(At("lines.txt"), bytes);
    BoardFile file1 = files_.OpenFile("lines.txt", FileMode::kInput, FileAccess::kRead, 1);
    std::vector<std::string> lines;
    while (!file1.AtEnd()) {
      lines.push_back(file1.ReadLine());
      if (lines.size() > 10) break;  // a reader that stops moving must not hang the test
    }
    file1.Close();
    return lines;
  }

  // Has to stay above the references below: members are initialised in the order of declaration,
  // and those references are bound to parts of this object.
  testing_support::TestSession session_{
      {.start = "", .drives = {}, .now = kMorning, .short_name = "QUORL"}};
  const ScopedTempDir& dir_ = session_.temp;
  platform::RealFileSystem& real_ = session_.real_file_system;
  testing_support::FaultyFileSystem& faulty_ = session_.file_system;
  platform::FixedClock& clock_ = session_.clock;
  Files& files_ = session_.files;
  std::string trace_name_;
};

// --- Text lines ---

TEST_F(FilesTest, LineReaderFollowsEveryLineEndShape) {
  // `bytes` is a std::string so that a case can hold NUL bytes. Such a case gives its length
  // outright, since a literal without one would be cut at its first NUL.
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Whether a CR ends a line depends on the byte kept before it. In "a\n\r\rb" the first CR
  // follows an LF and stays in the text; the second follows a CR and ends the line, giving "a\n\r"
  // and "b". A NUL is dropped before that test, so in "a\n\0\rb" the CR still counts as following
  // the LF. The literals split after \x1a keep the next letter out of the hex escape, which would
  // otherwise take in a "b" or an "a" as one more digit.
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR only", "one\rtwo\r", {"one", "two"}},
      {"CR, next byte begins the next line", "a\rb", {"a", "b"}},
      {"LF only is one line up to the CR", "a\nb\nc\r\nd", {"a\nb\nc", "d"}},
      {"LF only without any CR", "a\nb\n", {"a\nb\n"}},
      {"LF CR keeps the CR", "a\n\rb\r", {"a\n\rb"}},
      {"CR after several LFs stays", "a\n\n\rb\rc", {"a\n\n\rb", "c"}},
      {"a second CR after LF CR ends the line", "a\n\r\rb", {"a\n\r", "b"}},
      {"LF CR LF all stay", "a\n\r\nb\r", {"a\n\r\nb"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"stray LF after a line end", "a\r\n\nb\r\n", {"a", "\nb"}},
      {"code 26 ends the text", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
      {"code 26 right after a line end",
       "a\r\n\x1a"
       "b",
       {"a"}},
      {"code 26 first",
       "\x1a"
       "abc\r\n",
       {}},
      {"NUL bytes dropped", std::string("a\0b\0\r\n", 6), {"ab"}},
      {"a NUL after the last line end", std::string("ab\r\n\0", 5), {"ab", ""}},
      {"NUL between LF and CR", std::string("a\n\0\rb\r", 6), {"a\n\rb"}},
      {"last line without line end", "a\r\nlast", {"a", "last"}},
      {"empty file", "", {}},
      {"only a CR", "\r", {""}},
      {"high bytes kept", "\xe4\xff\x80\r\n", {"\xe4\xff\x80"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
  }
}

TEST_F(FilesTest, LongLinesCrossTheReadAheadBlock) {
  // The cases below place their special bytes around offset 65536, where one block of this size
  // ends and the next begins. Should the reader's block size change, this number has to follow, or
  // the cases pass without crossing an edge.
  const std::size_t block = 64 * 1024;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  std::string over255(300, 'x');
  // 2 * 65536 + 17 = 131089 bytes, so this one line runs through two full blocks and into a third.
  std::string huge(block * 2 + 17, 'y');
  // The CR is the block's last byte and its LF the next block's first.
  std::string split_crlf = std::string(block - 1, 'a') + "\r\nnext\r\n";
  // A stray LF at the block's end still keeps the CR that opens the next block.
  std::string split_lf_cr = std::string(block - 1, 'b') + "\n\rmore\r\n";
  // Code 26 is the first byte of the second block, at offset 65536: the line before it fills the
  // first block exactly and must come out whole, while "hidden" must not come out.
  std::string split_eof = std::string(block, 'c') +
                          "\x1a"
                          "hidden\r\n";
  // The NUL takes the last place of the first block and the "e" opens the second. The NUL is
  // dropped and the two sides join into one line of 65536 bytes.
  std::string nul_at_edge = std::string(block - 1, 'd') + std::string(1, '\0') + "e\r\n";
  const Case cases[] = {
      {"line of 300 bytes", over255 + "\r\n" + "z", {over255, "z"}},
      {"line above 128 KiB", huge + "\r\nz\r\n", {huge, "z"}},
      {"CR LF split by the block", split_crlf, {std::string(block - 1, 'a'), "next"}},
      {"LF CR split by the block", split_lf_cr, {std::string(block - 1, 'b') + "\n\rmore"}},
      {"code 26 in the second block", split_eof, {std::string(block, 'c')}},
      {"NUL at the block's end", nul_at_edge, {std::string(block - 1, 'd') + "e"}},
      {"last long line without end", huge, {huge}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
  }
}

TEST_F(FilesTest, AtEndOnEmptyFileCode26AndAfterTheLastLine) {
  WriteFile(At("a.txt"), "");
  BoardFile file1 = files_.OpenFile("a.txt", FileMode::kInput, FileAccess::kRead, 1);
  EXPECT_TRUE(file1.AtEnd());
  // Reading on at the end gives an empty line, not an error, so a caller tells an empty line from
  // the end by AtEnd alone.
  EXPECT_EQ(file1.ReadLine(), "");
  file1.Close();

  WriteFile(At("b.txt"), "x\r\n\x1a\r\nafter\r\n");
  file1 = files_.OpenFile("b.txt", FileMode::kInput, FileAccess::kRead, 1);
  EXPECT_FALSE(file1.AtEnd());
  EXPECT_EQ(file1.ReadLine(), "x");
  // Bytes are still left in the file here; code 26 as the next byte is enough to make it the end.
  EXPECT_TRUE(file1.AtEnd());
  EXPECT_EQ(file1.ReadLine(), "");  // nothing after code 26 is read
  EXPECT_TRUE(file1.AtEnd());
  file1.Close();
}

TEST_F(FilesTest, WrittenLinesEndInCrLfAndAppendAddsAtTheEnd) {
  BoardFile file1 = files_.OpenFile("out.txt", FileMode::kOutput, FileAccess::kNotStated, 1);
  file1.WriteLine("first");
  // WriteText adds no line end, so "se" and the following "cond" make one line.
  file1.WriteText("se");
  file1.WriteLine("cond");
  file1.Close();
  EXPECT_EQ(ReadFile(At("out.txt")), "first\r\nsecond\r\n");

  file1 = files_.OpenFile("out.txt", FileMode::kAppend, FileAccess::kNotStated, 1);
  file1.WriteLine("third");
  file1.Close();
  EXPECT_EQ(ReadFile(At("out.txt")), "first\r\nsecond\r\nthird\r\n");

  // kOutput empties a file as it opens it: with nothing written through this handle the file still
  // ends up with no bytes.
  file1 = files_.OpenFile("out.txt", FileMode::kOutput, FileAccess::kNotStated, 1);  // empties it
  file1.Close();
  EXPECT_EQ(ReadFile(At("out.txt")), "");

  file1 = files_.OpenFile("new.txt", FileMode::kAppend, FileAccess::kNotStated, 1);  // creates it
  file1.WriteLine("x");
  file1.Close();
  EXPECT_EQ(ReadFile(At("new.txt")), "x\r\n");
}

TEST_F(FilesTest, TwoAppendersOfOneLogKeepEachOthersLines) {
  // Two programs on two lines with the same log open: each write lands at the end as the
  // file is then, not where it ended when the channel was opened.
  WriteFile(At("bbs.log"), "old\r\n");
  // Both channels open while the log is 5 bytes long. After file1's ten bytes it is 15 long, and
  // file2 has to write from there; writing from the remembered 5 would cover "line one".
  BoardFile file1 = files_.OpenFile("bbs.log", FileMode::kAppend, FileAccess::kNotStated, 1);
  BoardFile file2 = files_.OpenFile("bbs.log", FileMode::kAppend, FileAccess::kNotStated, 2);
  file1.WriteLine("line one");
  // Closing file1 before file2 writes fixes the order in which the two lines reach the file.
  file1.Close();
  file2.WriteLine("line two");
  file2.Close();
  EXPECT_EQ(ReadFile(At("bbs.log")), "old\r\nline one\r\nline two\r\n");
}

// --- Modes and access words ---

// The trace's words are matched exactly: any other text is no mode, and an access that is not
// one of the words is the empty one.
TEST(FileModeWords, OnlyTheExactWordsAreModesAndAccesses) {
  // Neither case nor blanks are forgiven: "INPUT " with its trailing blank is no mode. The empty
  // text is no mode either, though it does stand for an access.
  for (const char* word : {"input", "Binary", "READ", "", "INPUT "}) {
    EXPECT_FALSE(ModeOfWord(word)) << word;
  }
  for (FileMode mode : {FileMode::kInput, FileMode::kOutput, FileMode::kAppend, FileMode::kBinary,
                        FileMode::kRandom}) {
    EXPECT_EQ(ModeOfWord(ModeWord(mode)), mode) << ModeWord(mode);
  }
  for (const char* word : {"read", "Write", "READWRITE", " READ"}) {
    EXPECT_FALSE(AccessOfWord(word)) << word;
  }
  // Going to the word and back must give the same value. kNotStated is in the list because its
  // word is the empty one, which has to be told from a word that is not known.
  for (FileAccess access :
       {FileAccess::kRead, FileAccess::kWrite, FileAccess::kReadWrite, FileAccess::kNotStated}) {
    EXPECT_EQ(AccessOfWord(AccessWord(access)), access) << AccessWord(access);
  }
}

TEST_F(FilesTest, OpensThatOnlyReadLeaveAbsentFilesAbsent) {
  struct Case {
    FileMode mode;
    FileAccess access;
    bool created;
  };
  const Case cases[] = {
      {FileMode::kBinary, FileAccess::kRead, false},
      {FileMode::kRandom, FileAccess::kRead, false},
      {FileMode::kBinary, FileAccess::kNotStated, true},
      {FileMode::kBinary, FileAccess::kWrite, true},
      {FileMode::kRandom, FileAccess::kReadWrite, true},
      {FileMode::kOutput, FileAccess::kNotStated, true},
      {FileMode::kAppend, FileAccess::kNotStated, true},
  };
  for (const auto& c : cases) {
    std::string what = std::string(ModeWord(c.mode)) + "/" + std::string(AccessWord(c.access));
    // The record length of 10 is given to each mode, so that GetRecord can be asked of the kBinary
    // read as well as of the kRandom one.
    BoardFile file1 = files_.OpenFile("absent.dat", c.mode, c.access, 1, 10);
    EXPECT_EQ(file1.Length(), 0) << what;
    // An absent file opened with kRead acts as an empty one: three bytes asked for come back as
    // three blanks, and record 2, which would start at byte 11, as ten.
    if (c.access == FileAccess::kRead) {
      EXPECT_TRUE(file1.AtEnd()) << what;
      EXPECT_EQ(file1.ReadBytes(3), "   ") << what;
      EXPECT_EQ(file1.GetRecord(2), std::string(10, ' ')) << what;
    }
    file1.Close();
    EXPECT_EQ(std::filesystem::exists(At("absent.dat")), c.created) << what;
    // The next case needs the file absent again. Where this case left none, the remove finds
    // nothing and that is no error.
    std::filesystem::remove(At("absent.dat"));
  }
  // In a folder that is not there, even a read is a refused open, as the open that would
  // have made the file is.
  EXPECT_THROW(files_.OpenFile("nowhere\\absent.dat", FileMode::kBinary, FileAccess::kRead, 1),
               FileError);
}

TEST_F(FilesTest, AccessWordsDecideWhatAChannelMayDo) {
  WriteFile(At("data.bin"), "abcdef");
  struct Case {
    FileMode mode;
    FileAccess access;
    bool may_read, may_write;
  };
  // For kBinary and kRandom the access word decides, and a word not stated allows both directions.
  // For kInput and kOutput the mode decides against the word: kInput with kWrite still reads and
  // cannot write, and kOutput with kRead still writes and cannot read.
  const Case cases[] = {
      {FileMode::kBinary, FileAccess::kRead, true, false},
      {FileMode::kBinary, FileAccess::kWrite, false, true},
      {FileMode::kBinary, FileAccess::kNotStated, true, true},
      {FileMode::kBinary, FileAccess::kReadWrite, true, true},
      {FileMode::kRandom, FileAccess::kRead, true, false},
      {FileMode::kRandom, FileAccess::kWrite, false, true},
      {FileMode::kRandom, FileAccess::kNotStated, true, true},
      {FileMode::kInput, FileAccess::kWrite, true, false},
      {FileMode::kOutput, FileAccess::kRead, false, true},
  };
  for (const auto& c : cases) {
    std::string what = std::string(ModeWord(c.mode)) + "/" + std::string(AccessWord(c.access));
    if (c.mode == FileMode::kOutput) WriteFile(At("data.bin"), "abcdef");
    BoardFile file1 = files_.OpenFile("data.bin", c.mode, c.access, 1, 3);
    // Both start out true and a FileError alone clears them; an exception of another type would
    // end the test as a failure.
    bool read_ok = true, write_ok = true;
    try {
      file1.ReadBytes(1);
    } catch (const FileError& e) {
      read_ok = false;
      EXPECT_NE(std::string(e.what()).find("data.bin"), std::string::npos) << what;
    }
    try {
      // The flush is inside the same try so that a write held back in memory has to reach the
      // file, or be refused, before the outcome is noted.
      file1.WriteBytes("Z");
      file1.Flush();
    } catch (const FileError& e) {
      write_ok = false;
      EXPECT_NE(std::string(e.what()).find("reading only"), std::string::npos) << what;
    }
    EXPECT_EQ(read_ok, c.may_read) << what;
    EXPECT_EQ(write_ok, c.may_write) << what;
    file1.Close();
    // Undoes the "Z" of a case that could write, and the emptying done by kOutput. It comes after
    // the close, so nothing still held by the channel can land on top of it.
    WriteFile(At("data.bin"), "abcdef");
  }
}

TEST_F(FilesTest, WritingAReadChannelChangesNothingInTheFile) {
  WriteFile(At("keep.dat"), "original");
  BoardFile file1 = files_.OpenFile("keep.dat", FileMode::kBinary, FileAccess::kRead, 1);
  // The refusal has to come from the write itself, not from the later close, where the caller
  // could no longer tell which write was at fault.
  EXPECT_THROW(file1.WriteBytes("XX"), FileError);
  file1.Close();
  EXPECT_EQ(ReadFile(At("keep.dat")), "original");
}

TEST_F(FilesTest, ChannelsAreNumberedAndTheLowestFreeOneIsTaken) {
  EXPECT_EQ(files_.LowestFreeChannel(), 1);
  BoardFile file1 = files_.OpenFile("a", FileMode::kOutput, FileAccess::kNotStated, 1);
  // Taking 3 leaves a gap at 2, so the next check tells the lowest free number from one above the
  // highest in use.
  BoardFile file3 = files_.OpenFile("b", FileMode::kOutput, FileAccess::kNotStated, 3);
  EXPECT_EQ(files_.LowestFreeChannel(), 2);
  // Number 3 is still held by file3. The name differs, so it is the number alone that is refused.
  EXPECT_THROW(files_.OpenFile("c", FileMode::kOutput, FileAccess::kNotStated, 3), FileError);
  file1.Close();
  EXPECT_EQ(files_.LowestFreeChannel(), 1);
  EXPECT_TRUE(files_.IsOpen(kTraceChannel));
}

// --- The open trace ---

TEST_F(FilesTest, EachOpenAddsExactlyFiveTraceLines) {
  // The open can create the file but not its folder. The folder is lower case and the name says
  // NET, so the lookup has to match without regard to case, while the trace must keep the name as
  // it was given.
  std::filesystem::create_directory(At("net"));
  // The Length line of the entry is the record length passed here, 80, and not the size of the
  // file, which is new and empty.
  BoardFile file4 =
      files_.OpenFile("NET\\subslist.net", FileMode::kRandom, FileAccess::kNotStated, 4, 80);
  EXPECT_EQ(TraceText(),
            "File=NET\\subslist.net\r\n"
            "    Mode=RANDOM\r\n"
            "    Access=\r\n"
            "    Number=4\r\n"
            "    Length=80\r\n");
  BoardFile file1 = files_.OpenFile("x.txt", FileMode::kOutput, FileAccess::kWrite, 1);
  EXPECT_EQ(TraceLines(), 10u);
  EXPECT_EQ(CountOf(TraceText(), "File="), 2u);
}

TEST_F(FilesTest, TheEntryIsInTheTraceWhenTheOpenFails) {
  try {
    BoardFile file1 = files_.OpenFile("NET\\subslist.net", FileMode::kInput, FileAccess::kRead, 1);
    FAIL() << "an absent file opened for INPUT";
  } catch (const FileError& e) {
    std::string message = e.what();
    // With no such folder on the disk there is no spelling to find, so the host path in the
    // message carries the name as the caller wrote it.
    std::string host = (dir_.path() / "NET" / "subslist.net").string();
    EXPECT_EQ(message,
              "cannot open NET\\subslist.net (" + host + ") for INPUT: No such file or directory");
  }
  // Written through: the file holds the entry while the run is still going.
  std::string trace = TraceText();
  // Checks the end of the text, to show that the whole entry was written before the open was tried
  // and that the failure added nothing after it.
  EXPECT_EQ(trace.substr(trace.size() - std::string("    Length=0\r\n").size()),
            "    Length=0\r\n");
  EXPECT_NE(trace.find("File=NET\\subslist.net\r\n    Mode=INPUT\r\n"), std::string::npos);
  // A failed open must not keep its number, or a second try with the same number would be refused.
  EXPECT_FALSE(files_.IsOpen(1));
}

TEST_F(FilesTest, UnmappedDriveIsRefusedNamingTheVariable) {
  try {
    BoardFile file1 =
        files_.OpenFile("Q:\\DATA\\x.dat", FileMode::kBinary, FileAccess::kNotStated, 1);
    FAIL();
  } catch (const FileError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("Q:\\DATA\\x.dat"), std::string::npos) << message;
    EXPECT_NE(message.find("KOVA_DRIVE_Q"), std::string::npos) << message;
  }
  // The entry goes out before the name is turned into a host path, so a drive that cannot be
  // resolved is traced as well.
  EXPECT_EQ(TraceLines(), 5u);
}

TEST_F(FilesTest, TraceNameIsShortNameAndTheLastDigitsOfTheSecond) {
  EXPECT_EQ(trace_name_, "QUORL230.LOG");
  EXPECT_TRUE(std::filesystem::exists(At("QUORL230.LOG")));
  struct Case {
    platform::DateTime when;
    std::string short_name, name;
  };
  // The short name and the digits together fill at most eight characters, and the digits are cut
  // from the left. QUORL leaves room for three: 37230 gives 230. AB leaves six, and 86399 has just
  // five, so it stays whole. LONGNAME leaves none. Fractions are rounded first: 37230.5 goes to
  // 37230 and 37231.5 to 37232, the even neighbour in both cases.
  const Case cases[] = {
      {{2026, 1, 1, 0, 0, 42, 0.0}, "QUORL", "QUORL42.LOG"},  // fewer digits: all of them
      {{2026, 1, 1, 0, 0, 7, 0.0}, "QUORL", "QUORL7.LOG"},
      {{2026, 1, 1, 10, 20, 30, 0.5}, "QUORL", "QUORL230.LOG"},  // halves go to even
      {{2026, 1, 1, 10, 20, 31, 0.5}, "QUORL", "QUORL232.LOG"},
      {{2026, 1, 1, 10, 20, 30, 0.7}, "QUORL", "QUORL231.LOG"},
      {{2026, 1, 1, 23, 59, 59, 0.0}, "AB", "AB86399.LOG"},
      {{2026, 1, 1, 23, 59, 59, 0.0}, "LONGNAME", "LONGNAME.LOG"},
  };
  for (const auto& c : cases) {
    // The clock reading and the short name are fixed when a session is made, so each case needs
    // its own. It lies inside the loop body and is gone before the next one starts.
    TestSession other({.start = "", .drives = {}, .now = c.when, .short_name = c.short_name});
    std::string name;
    other.files.TraceFile(name, "open");  // the action is found without regard to case
    EXPECT_EQ(name, c.name);
    other.files.TraceFile(name, "CLOSE");
  }
}

TEST_F(FilesTest, TakenTraceNameWaitsForALaterSecond) {
  // Each reading of the clock moves on half a second.
  TestSession other(
      {.start = "", .drives = {}, .now = kMorning, .clock_step = 0.5, .short_name = "QUORL"});
  WriteFile(other.start / "QUORL230.LOG", "File=old\r\n");
  WriteFile(other.start / "quorl231.log", "File=older\r\n");  // taken too, whatever its case
  WriteFile(other.start / "QUORL232.LOG", "");                // empty: free for reuse
  Files& files = other.files;
  std::string name;
  files.TraceFile(name, "OPEN");
  // 230 and 231 hold text and are passed over; 232 is there but has no bytes, so it counts as
  // free.
  EXPECT_EQ(name, "QUORL232.LOG");
  EXPECT_EQ(ReadFile(other.start / "QUORL230.LOG"), "File=old\r\n");
  EXPECT_EQ(ReadFile(other.start / "quorl231.log"), "File=older\r\n");
  BoardFile file1 = files.OpenFile("x", FileMode::kOutput, FileAccess::kNotStated, 1);
  // Five lines exactly: the empty file was taken as it stood and holds this run's single entry and
  // nothing else.
  EXPECT_EQ(CountOf(ReadFile(other.start / "QUORL232.LOG"), "\r\n"), 5u);
}

TEST_F(FilesTest, TraceNameHeldByARunGoingOnIsPassedOver) {
  // Both runs start in the same second.
  TestSession other({.start = "", .drives = {}, .now = kMorning, .short_name = "QUORL"});
  Files& first = other.files;
  // A second Files over the same file system, paths and clock stands for a second program: the two
  // share the disk but not their open channels.
  Files second(other.file_system, other.paths, other.clock, "QUORL");
  std::string first_name, second_name;
  first.TraceFile(first_name, "OPEN");
  // The first trace has no entries yet, so its contents cannot be what turns the second run away;
  // it is passed over because the first run still holds it open. The clock stands still, so the
  // next name comes from counting on, not from waiting.
  second.TraceFile(second_name, "OPEN");
  EXPECT_EQ(first_name, "QUORL230.LOG");
  EXPECT_EQ(second_name, "QUORL231.LOG");
}

// Old traces never stop a run: once every name holds one, the oldest name is taken again and
// starts a trace of its own; the others keep theirs. Only names held by runs going on, all of
// them, stop it.
TEST_F(FilesTest, OnceEveryNameHoldsATraceTheOldestIsTakenAgain) {
  TestSession other({.start = "", .drives = {}, .now = kMorning, .short_name = "QUORLXY"});
  // Seven letters leave one digit: ten names, the one of digit 6 written longest ago. Those
  // of 3 and 6 are the traces of runs killed outright: their entries, then NUL bytes.
  const auto now = std::filesystem::file_time_type::clock::now();
  // NUL bytes such as a trace has after its entries while its run goes on. A run that was killed
  // had no chance to cut them off.
  const std::string killed_room(4096, '\0');
  for (int digit = 0; digit <= 9; ++digit) {
    auto path = other.start / ("QUORLXY" + std::to_string(digit) + ".LOG");
    WriteFile(path, "File=old " + std::to_string(digit) + "\r\n" +
                        (digit == 3 || digit == 6 ? killed_room : ""));
    // Digit 6 is 50 hours old; the others are between 10 hours (digit 0) and 19 (digit 9). The
    // search begins at digit 0, since 37230 ends in 0, so neither the first name tried nor the
    // last is the right answer.
    int hours_ago = digit == 6 ? 50 : 10 + digit;
    std::filesystem::last_write_time(path, now - std::chrono::hours(hours_ago));
  }
  Files& files = other.files;
  std::string name;
  files.TraceFile(name, "OPEN");
  EXPECT_EQ(name, "QUORLXY6.LOG");
  BoardFile file1 = files.OpenFile("x", FileMode::kOutput, FileAccess::kNotStated, 1);
  // Position 0 shows that the old text was emptied out and not added to: had it stayed, "File=old
  // 6" would come first.
  EXPECT_EQ(ReadFile(other.start / "QUORLXY6.LOG").find("File=x\r\n"), 0u);
  EXPECT_EQ(ReadFile(other.start / "QUORLXY0.LOG"), "File=old 0\r\n");
  EXPECT_EQ(ReadFile(other.start / "QUORLXY9.LOG"), "File=old 9\r\n");
  // The other killed trace still counts as a trace: the NUL bytes after its entry neither free its
  // name nor get trimmed.
  EXPECT_EQ(ReadFile(other.start / "QUORLXY3.LOG"), "File=old 3\r\n" + killed_room);

  // Every name held by a run going on (this one and nine more).
  std::vector<std::unique_ptr<Files>> runs;
  for (int k = 0; k < 9; ++k) {
    runs.push_back(std::make_unique<Files>(other.file_system, other.paths, other.clock, "QUORLXY"));
    std::string held;
    // Each of these runs takes over one more old trace. Together with QUORLXY6.LOG, held by
    // `files`, the ten names are then in use.
    runs.back()->TraceFile(held, "OPEN");
  }
  Files last(other.file_system, other.paths, other.clock, "QUORLXY");
  try {
    last.TraceFile(name, "OPEN");
    ADD_FAILURE() << "a trace was opened as " << name;
  } catch (const FileError& error) {
    // The message must name the count, the first name and the folder, so that whoever reads it
    // knows where to look.
    EXPECT_NE(std::string(error.what())
                  .find("the 10 names QUORLXY0.LOG onwards in " + other.start.string() +
                        " are all held by runs going on"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(FilesTest, CloseDeletesTheTraceWhereItWasMadeAfterTheDirectoryMoved) {
  std::filesystem::create_directory(At("sub"));
  // A file of the same name in the folder the run moves to. A close that looked the trace up by
  // its name in the current directory would delete this one.
  WriteFile(At("sub") / trace_name_, "another program's file");
  BoardFile file1 = files_.OpenFile("x", FileMode::kOutput, FileAccess::kNotStated, 1);
  file1.Close();
  {
    // The move lasts for this block; the checks after it use full host paths and do not depend on
    // it.
    ScopedCurrentDirectory moved(At("sub"));
    files_.TraceFile(trace_name_, "CLOSE");
  }
  EXPECT_FALSE(std::filesystem::exists(At(trace_name_)));
  EXPECT_EQ(ReadFile(At("sub") / trace_name_), "another program's file");
  EXPECT_FALSE(files_.IsOpen(kTraceChannel));
}

TEST_F(FilesTest, TraceStaysWithItsLinesWhenTheRunEndsEarly) {
  ScopedTempDir other;
  // TraceFile creates the trace in the current directory, so a Files built by hand needs the
  // directory moved as well as a DosPaths rooted there.
  ScopedCurrentDirectory in(other.path());
  std::string name;
  {
    platform::DosPaths paths(real_, other.path(), NoEnvironment());
    Files files(real_, paths, clock_, "QUORL");
    files.TraceFile(name, "OPEN");
    // Declared after `files`, so it is destroyed before it, and both go before `paths`. The text
    // still held in the channel has to reach the disk on that way out, with no Close called.
    BoardFile file1 = files.OpenFile("a.txt", FileMode::kOutput, FileAccess::kNotStated, 1);
    file1.WriteLine("unfinished");
    EXPECT_THROW(files.OpenFile("absent.txt", FileMode::kInput, FileAccess::kNotStated, 2),
                 FileError);
  }  // the run stops here, without CLOSE
  // Two opens make ten lines: the refused open of absent.txt has left its entry too.
  EXPECT_EQ(CountOf(ReadFile(other.path() / name), "\r\n"), 10u);
  EXPECT_EQ(ReadFile(other.path() / "a.txt"), "unfinished\r\n");
}

TEST_F(FilesTest, OpenWithoutTraceIsRefused) {
  ScopedTempDir other;
  platform::DosPaths paths(real_, other.path(), NoEnvironment());
  Files files(real_, paths, clock_, "QUORL");
  // The trace of files_ is open, but it belongs to that object; this new Files has had no
  // TraceFile call and must refuse.
  EXPECT_THROW(files.OpenFile("x", FileMode::kOutput, FileAccess::kNotStated, 1), FileError);
  EXPECT_FALSE(files.IsOpen(1));
}

// --- FileExists ---

TEST_F(FilesTest, FileExistsOnAbsentEmptyAndPresentFiles) {
  WriteFile(At("empty.dat"), "");
  WriteFile(At("full.dat"), "x");
  struct Case {
    const char* name;
    bool exists;
    const char* left_behind;  // host name that must exist afterwards, or ""
  };
  const Case cases[] = {
      {"absent.dat", false, ""},
      {"empty.dat", false, ""},
      {"full.dat", true, "full.dat"},
      {"FULL.DAT", true, "full.dat"},  // found without regard to case
  };
  for (const auto& c : cases) {
    // Taken anew for each case so that the check sees this call's entry alone: one existence test
    // is one traced open, whatever it answers.
    std::size_t before = TraceLines();
    EXPECT_EQ(files_.FileExists(c.name), c.exists) << c.name;
    EXPECT_EQ(TraceLines(), before + 5) << c.name;
    if (*c.left_behind != 0) {
      EXPECT_TRUE(std::filesystem::exists(At(c.left_behind))) << c.name;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(At("absent.dat")));
  // The test for existence deletes a file of length zero, so asking about empty.dat has removed
  // it.
  EXPECT_FALSE(std::filesystem::exists(At("empty.dat")));
  EXPECT_EQ(ReadFile(At("full.dat")), "x");
  EXPECT_FALSE(files_.IsOpen(1));
}

TEST_F(FilesTest, FileExistsTracesABinaryReadOnTheLowestFreeChannel) {
  // Two channels are held so that the number in the entry has to be worked out: with 1 and 2 in
  // use the lowest free one is 3.
  BoardFile file1 = files_.OpenFile("one", FileMode::kOutput, FileAccess::kNotStated, 1);
  BoardFile file2 = files_.OpenFile("two", FileMode::kOutput, FileAccess::kNotStated, 2);
  std::string before = TraceText();
  files_.FileExists("absent.dat");
  // Only what the call added is compared. Mode, access and number are those of an open made to
  // look, and the number is free again afterwards.
  EXPECT_EQ(TraceText().substr(before.size()),
            "File=absent.dat\r\n    Mode=BINARY\r\n    Access=READ\r\n    Number=3\r\n"
            "    Length=0\r\n");
  EXPECT_FALSE(files_.IsOpen(3));
}

TEST_F(FilesTest, FileExistsInAMissingDirectoryIsRefusedAndTraced) {
  try {
    // A folder that is not there is an error and not the answer false, since false means that the
    // folder was searched and the file was not in it.
    files_.FileExists("NODIR\\file.dat");
    FAIL() << "a missing directory answered";
  } catch (const FileError& e) {
    std::string message = e.what();
    EXPECT_NE(message.find("NODIR\\file.dat"), std::string::npos) << message;
    EXPECT_NE(message.find((dir_.path() / "NODIR" / "file.dat").string()), std::string::npos)
        << message;
  }
  EXPECT_NE(TraceText().find("File=NODIR\\file.dat\r\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(At("NODIR")));

  // A drive that is not mapped is refused in the same way, and its entry is written first as well.
  EXPECT_THROW(files_.FileExists("Q:\\file.dat"), FileError);
  EXPECT_NE(TraceText().find("File=Q:\\file.dat\r\n"), std::string::npos);
}

// The scans' one call leaves what FileExists and then OpenFile leave: the same answers, the
// same trace, the same files, an open channel exactly when the file is there; refused, the
// refused open is the trace's last entry.
TEST_F(FilesTest, OpenIfExistsIsFileExistsThenOpenFile) {
  struct Case {
    const char* name;
    FileMode mode;
    bool exists;
  };
  const Case cases[] = {
      {"full.dat", FileMode::kInput, true},      {"FULL.DAT", FileMode::kBinary, true},
      {"absent.dat", FileMode::kInput, false},   {"empty.dat", FileMode::kInput, false},
      {"NODIR\\x.dat", FileMode::kInput, false},
  };
  // Folds what a caller could notice into one text: the answer or the error message, the bytes of
  // the trace, and whether empty.dat is still there. Two runs can then be compared as two strings.
  auto run = [](TestSession& session, const Case& c, bool one_call) -> std::string {
    Files& files = session.files;
    WriteFile(session.temp.path() / "empty.dat", "");
    WriteFile(session.temp.path() / "full.dat", "x");
    std::string trace;
    files.TraceFile(trace, "OPEN");
    std::string answer;
    try {
      // Declared inside the try, so the channel is closed before the trace is read below, on the
      // way of an answer and on that of an error.
      std::optional<BoardFile> opened;
      if (one_call) {
        opened = files.OpenIfExists(c.name, c.mode, FileAccess::kRead, 2);
      } else if (files.FileExists(c.name)) {
        opened = files.OpenFile(c.name, c.mode, FileAccess::kRead, 2);
      }
      // Asked while `opened` is still alive, so a file that was found gives "open 1". IsOpen after
      // the block would give 0.
      answer = opened ? "open " + std::to_string(files.IsOpen(2)) : "absent";
    } catch (const FileError& e) {
      answer = e.what();
    }
    return answer + "|" + ReadFile(session.temp.path() / trace) + "|" +
           std::to_string(std::filesystem::exists(session.temp.path() / "empty.dat"));
  };
  // Each in a session of its own, one after the other (a session is the current directory);
  // their folders differ in name only.
  auto in_session = [&](const Case& c, bool one_call) {
    TestSession session{{.start = "", .drives = {}, .now = kMorning, .short_name = "QUORL"}};
    // An error message carries the host path, and the two sessions have different folders; with
    // the folder taken out, the texts can be equal.
    return testing_support::WithoutFolder(run(session, c, one_call), session.temp.path());
  };
  for (const auto& c : cases) {
    std::string got = in_session(c, true);
    EXPECT_EQ(got, in_session(c, false)) << c.name;
    // Guards against two runs that agree but are both wrong. The missing folder counts as false
    // here because its answer is an error message.
    EXPECT_EQ(got.starts_with("open 1"), c.exists) << c.name;
  }
}

// --- Binary and random channels ---

// Asked for its place, a channel gives the number of the last byte read or written: one less
// than its position, the number of the next byte.
TEST_F(FilesTest, APlaceIsTheLastByteReadOrWritten) {
  WriteFile(At("p.dat"), "0123456789");
  BoardFile file1 = files_.OpenFile("p.dat", FileMode::kBinary, FileAccess::kNotStated, 1);
  // The steps share one channel and go on from where the one before left it, so their order
  // matters. Writing three bytes from position 9 covers bytes 9, 10 and 11: the place is then 11
  // and the position 12.
  struct Step {
    const char* what;
    std::function<void()> step;
    std::int64_t place;
  } steps[] = {
      {"opened", [] {}, 0},
      {"read 4", [&] { file1.ReadBytes(4); }, 4},
      {"seek to 9", [&] { file1.Seek(9); }, 8},
      {"write 3 past the end", [&] { file1.WriteBytes("xyz"); }, 11},
      {"seek to 1", [&] { file1.Seek(1); }, 0},
      {"read 1", [&] { file1.ReadBytes(1); }, 1},
  };
  for (const auto& s : steps) {
    s.step();
    EXPECT_EQ(file1.Place(), s.place) << s.what;
    EXPECT_EQ(file1.Position(), s.place + 1) << s.what;
  }
}

TEST_F(FilesTest, BinaryReadsAndWritesAtThePosition) {
  WriteFile(At("b.dat"), "0123456789");
  BoardFile file1 = files_.OpenFile("b.dat", FileMode::kBinary, FileAccess::kNotStated, 1);
  EXPECT_EQ(file1.Position(), 1);
  EXPECT_EQ(file1.ReadBytes(4), "0123");
  EXPECT_EQ(file1.Position(), 5);
  file1.Seek(9);
  // Positions count from 1, so 9 and 10 are the last two bytes of the ten; the other three asked
  // for are filled with blanks, and the result has the length asked for.
  EXPECT_EQ(file1.ReadBytes(5), "89   ");  // short read: blanks after the end
  file1.Seek(3);
  file1.WriteBytes("ab");
  EXPECT_EQ(file1.Position(), 5);
  // Reads straight after a write, with no seek between: the read goes on behind the two bytes
  // written, at byte 5, and must not bring back older contents.
  EXPECT_EQ(file1.ReadBytes(2), "45");
  // The file ends at byte 10, so writing at 13 leaves bytes 11 and 12 unwritten. They become part
  // of the file as NUL bytes; blanks are given just for what lies beyond the end.
  file1.Seek(13);
  file1.WriteBytes("XY");  // past the end: the file grows
  EXPECT_EQ(file1.Length(), 14);
  file1.Seek(1);
  EXPECT_EQ(file1.ReadBytes(14), std::string("01ab456789\0\0XY", 14));
  EXPECT_THROW(file1.Seek(0), FileError);
  file1.Close();
  EXPECT_EQ(ReadFile(At("b.dat")), std::string("01ab456789\0\0XY", 14));
}

TEST_F(FilesTest, LengthIsTheFilesSizeAlsoWithNothingWritten) {
  BoardFile file1 = files_.OpenFile("e.dat", FileMode::kBinary, FileAccess::kNotStated, 1);
  file1.Seek(5001);
  // Neither the seek past the end nor a write of no bytes makes the file longer: it takes at least
  // one byte written to do so.
  file1.WriteBytes("");
  EXPECT_EQ(file1.Length(), 0);
  file1.Close();
  EXPECT_EQ(std::filesystem::file_size(At("e.dat")), 0u);
}

TEST_F(FilesTest, RandomRecordsShortFileAndBeyondTheEnd) {
  WriteFile(At("r.dat"), "AAAAAAAAAABBBBBBBBBBCCCCC");  // two and a half records of 10
  BoardFile file1 = files_.OpenFile("r.dat", FileMode::kRandom, FileAccess::kRead, 1, 10);
  EXPECT_EQ(file1.RecordLength(), 10);
  EXPECT_EQ(file1.GetRecord(2), "BBBBBBBBBB");
  // The file has 25 bytes and record 3 covers 21 to 30, so five bytes are real and five are
  // blanks.
  EXPECT_EQ(file1.GetRecord(3), "CCCCC     ");
  EXPECT_EQ(file1.GetRecord(4), std::string(10, ' '));
  EXPECT_EQ(file1.GetRecord(1000000), std::string(10, ' '));
  // Going back to record 1 after a record far beyond the end shows that the earlier reads left the
  // channel usable and at no fixed place.
  EXPECT_EQ(file1.GetRecord(1), "AAAAAAAAAA");
  EXPECT_THROW(file1.GetRecord(0), FileError);
  file1.Close();
}

TEST_F(FilesTest, RandomWriteBehindReadsBackAndExtendsTheFile) {
  BoardFile file1 = files_.OpenFile("w.dat", FileMode::kRandom, FileAccess::kNotStated, 1, 4);
  // Record 3 is written first, to an empty file, so bytes 1 to 8 are a gap until the next two
  // calls fill it.
  file1.PutRecord(3, "cc");        // filled with blanks
  file1.PutRecord(1, "aaaaXXXX");  // cut to the record length
  file1.PutRecord(2, "bbbb");
  // The length has to count records still held in memory: three records of 4 bytes give 12.
  EXPECT_EQ(file1.Length(), 12);
  EXPECT_EQ(file1.GetRecord(3), "cc  ");
  file1.PutRecord(2, "BBBB");  // rewrite after a read
  EXPECT_EQ(file1.GetRecord(2), "BBBB");
  // Record 6 begins at offset 5 * 4 = 20 and the file ends at 12, so records 4 and 5 become eight
  // NUL bytes and the length 24.
  file1.PutRecord(6, "ffff");  // beyond the end
  EXPECT_EQ(file1.Length(), 24);
  file1.Close();
  EXPECT_EQ(ReadFile(At("w.dat")), std::string("aaaaBBBBcc  ") + std::string(8, '\0') + "ffff");
}

TEST_F(FilesTest, RandomNeedsARecordLength) {
  // Just outside the allowed range of 1 to 32767 on both sides; the open after the loop takes the
  // upper limit itself.
  for (std::int64_t length : {0, -1, 32768}) {
    EXPECT_THROW(files_.OpenFile("r.dat", FileMode::kRandom, FileAccess::kNotStated, 1, length),
                 FileError)
        << length;
    EXPECT_FALSE(files_.IsOpen(1));
  }
  BoardFile file1 = files_.OpenFile("r.dat", FileMode::kRandom, FileAccess::kNotStated, 1, 32767);
  EXPECT_TRUE(files_.IsOpen(1));
}

TEST_F(FilesTest, UncachedChannelsSeeEachOthersWritesAtOnce) {
  platform::DosPaths paths(real_, dir_.path(), NoEnvironment());
  // A separate Files and not just a second channel: within one Files an open puts out what its
  // other channels hold, which would hide a missing write. It has no trace, so its file is opened
  // with OpenDirect.
  Files other(real_, paths, clock_, "OTHER");  // a second program on the same file
  BoardFile file1 = files_.OpenFile("control.dat", FileMode::kRandom, FileAccess::kNotStated, 1, 8);
  BoardFile other1 =
      other.OpenDirect("CONTROL.DAT", FileMode::kRandom, FileAccess::kNotStated, 1, 8);
  // Both sides need it: the writer so that a record goes out at once, the reader so that it does
  // not answer from a block read earlier.
  file1.SetUncached();
  other1.SetUncached();
  // Read before anything is written, so that an answer kept from this read would show up as blanks
  // in the next one.
  EXPECT_EQ(other1.GetRecord(1), std::string(8, ' '));
  file1.PutRecord(1, "line 1");
  EXPECT_EQ(other1.GetRecord(1), "line 1  ");
  other1.PutRecord(2, "line 2");
  EXPECT_EQ(file1.GetRecord(2), "line 2  ");
  file1.PutRecord(2, "line 3");
  EXPECT_EQ(other1.GetRecord(2), "line 3  ");
  EXPECT_EQ(other1.Length(), 16);
  EXPECT_EQ(ReadFile(At("control.dat")), "line 1  line 3  ");
}

TEST_F(FilesTest, SetUncachedPutsOutWhatWasPending) {
  BoardFile file1 = files_.OpenFile("c.dat", FileMode::kRandom, FileAccess::kNotStated, 1, 4);
  file1.PutRecord(1, "abcd");
  file1.SetUncached();
  // The channel is still open here, so it is SetUncached that has written the record and not a
  // close.
  EXPECT_EQ(ReadFile(At("c.dat")), "abcd");
}

TEST_F(FilesTest, ASecondLookAtAFileThisRunIsWritingSeesItsRecords) {
  BoardFile file3 = files_.OpenFile("quorl.tmp", FileMode::kRandom, FileAccess::kNotStated, 3, 4);
  file3.PutRecord(1, "abcd");  // still in the write-behind block
  // On the disk the file still has length 0, and the test for existence deletes such a file. The
  // pending record therefore has to be put out before the length is looked at.
  EXPECT_TRUE(files_.FileExists("QUORL.TMP"));
  // Puts a new record in memory after the first was written out, so the following open has to do
  // the same again for itself.
  file3.PutRecord(2, "efgh");
  BoardFile file1 = files_.OpenFile("quorl.tmp", FileMode::kInput, FileAccess::kNotStated, 1);
  // The records hold no CR, so the two of them come back as one line up to the end of the file.
  EXPECT_EQ(file1.ReadLine(), "abcdefgh");
  file1.Close();
  file3.Close();
  EXPECT_EQ(ReadFile(At("quorl.tmp")), "abcdefgh");
}

// --- Deletion ---

TEST_F(FilesTest, DeleteNeedsAnExistingFileAndFindsItWithoutCase) {
  WriteFile(At("quorl.tmp"), "x");
  files_.Delete("QUORL.TMP");
  EXPECT_FALSE(std::filesystem::exists(At("quorl.tmp")));
  // The second delete meets a file that is gone, and for Delete that is an error. The "(" at the
  // end of the text looked for shows that a host path follows the DOS name.
  try {
    files_.Delete("QUORL.TMP");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot delete QUORL.TMP ("), std::string::npos)
        << e.what();
  }
}

// A file that is not there is no error for DeleteIfThere; a refusal still is, named.
TEST_F(FilesTest, DeleteIfThereTakesAnAbsentFileAndRefusesWhatCannotGo) {
  files_.DeleteIfThere("QUORL.TMP");
  WriteFile(At("quorl.tmp"), "x");
  faulty_.DenyRemove("quorl");
  try {
    files_.DeleteIfThere("QUORL.TMP");
    FAIL();
  } catch (const FileError& e) {
    // The DOS name stands as the caller gave it and the host path as the file is spelled on the
    // disk, so the two differ in case.
    EXPECT_EQ(std::string(e.what()),
              "cannot delete QUORL.TMP (" + At("quorl.tmp").string() + "): Permission denied");
  }
  EXPECT_EQ(ReadFile(At("quorl.tmp")), "x");
  faulty_.DenyRemove("");
  files_.DeleteIfThere("QUORL.TMP");
  EXPECT_FALSE(std::filesystem::exists(At("quorl.tmp")));
}

// --- Faults injected through the file system ---

TEST_F(FilesTest, DiskFullIsAFileErrorNamingTheFile) {
  BoardFile file5 = files_.OpenFile("quorl.txt", FileMode::kOutput, FileAccess::kNotStated, 5);
  faulty_.FillDiskAfter(100);
  // Ten lines of 18 bytes with their line ends make 180, more than the 100 that fit. These writes
  // stand outside the try: they are held in memory, and the full disk is met when Close puts them
  // out.
  for (int i = 0; i < 10; ++i) file5.WriteLine("0123456789abcdef");
  try {
    file5.Close();
    FAIL() << "a full disk went unnoticed";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write quorl.txt (" + At("quorl.txt").string() + "): No space left on device");
  }
  // A close that fails still gives the number back, so the caller can go on to open another file
  // on it.
  EXPECT_FALSE(files_.IsOpen(5));
}

TEST_F(FilesTest, DiskFullOnTheTraceStopsTheOpen) {
  faulty_.FillDiskAfter(10);
  WriteFile(At("in.txt"), "x\r\n");
  // The file is there and can be read, so the refusal comes from the trace: the first line of the
  // entry, "File=in.txt" with its line end, is 13 bytes and already does not fit in 10.
  EXPECT_THROW(files_.OpenFile("in.txt", FileMode::kInput, FileAccess::kNotStated, 1), FileError);
}

TEST_F(FilesTest, DeniedOpenIsAFileError) {
  WriteFile(At("subslist.net"), "1 One\r\n");
  faulty_.DenyOpen("subslist");
  try {
    BoardFile file1 = files_.OpenFile("SUBSLIST.NET", FileMode::kInput, FileAccess::kNotStated, 1);
    FAIL();
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open SUBSLIST.NET (" + At("subslist.net").string() +
                                         ") for INPUT: Permission denied");
  }
  // Being denied comes after the entry, as with an absent file: the trace shows what was tried and
  // not just what succeeded.
  EXPECT_NE(TraceText().find("File=SUBSLIST.NET\r\n"), std::string::npos);
}

}  // namespace
}  // namespace toolkit
