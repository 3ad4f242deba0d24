// quorl on boards with bad files: each case ends in the program's normal behaviour or a
// clear error naming the file, never a crash or a hang, and never changes a host file the
// run is not meant to change.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "report/quorl_run.h"
#include "tests/board_builder.h"
#include "tests/faulty_file_system.h"
#include "tests/quorl_runner.h"
#include "tests/test_support.h"

namespace {

using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::ReadFile;
using testing_support::RunQuorlOn;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// Reads every regular file below the root into memory, keyed by its path relative to the root, so
// two snapshots of one board can be compared by name. Directories leave no entry.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] = ReadFile(entry.path());
    }
  }
  return files;
}

// Pseudo-random filler that is the same on every run: the seed steps through unsigned arithmetic,
// which wraps, and bits 16 to 23 of each step become a byte. Seed 1 steps to 1103527590, so its
// first byte is 0xC6.
std::string Bytes(std::size_t count, unsigned seed) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(seed >> 16));
  }
  return bytes;
}

// One damaged board and the outcome it must have. `spoil` changes files of a sound board before
// the run, while `fault` makes file operations fail during it; a case that needs no failing
// operation leaves `fault` null.
struct BadBoard {
  const char* name;
  std::function<void(BoardBuilder&)> spoil;
  int status;
  std::string error_part;  // in standard error; empty when none is expected
  std::function<void(testing_support::FaultyFileSystem&)> fault = nullptr;
  // GoogleTest finds this through the argument's type and prints the case name instead of the raw
  // bytes of the struct.
  friend void PrintTo(const BadBoard& c, std::ostream* os) { *os << c.name; }
};

class BadBoardTest : public ::testing::TestWithParam<BadBoard> {};

// Builds the sound board, spoils it, runs quorl through the faulty file system and compares
// status, error text and files. An empty `error_part` demands that nothing at all was written to
// standard error.
TEST_P(BadBoardTest, EndsCleanly) {
  const BadBoard& c = GetParam();
  ScopedTempDir dir;
  BoardBuilder board(dir.path());
  board.SmallNetwork();
  c.spoil(board);
  // Taken after the spoiling, so the damage itself counts as the state the run has to preserve.
  auto before = Snapshot(board.root());
  platform::RealFileSystem real;
  testing_support::FaultyFileSystem faulty(real);
  if (c.fault) c.fault(faulty);
  auto result = RunQuorlOn(board, {"NETWORKID=1"}, &faulty);
  EXPECT_EQ(result.status, c.status) << result.errors;
  if (c.error_part.empty()) {
    EXPECT_EQ(result.errors, "");
  } else {
    EXPECT_NE(result.errors.find(c.error_part), std::string::npos) << result.errors;
  }
  // Host files keep their bytes; only the report, the trace and files the run deletes
  // (empty ones, its own work files) may differ.
  auto after = Snapshot(board.root());
  // Goes through the earlier files only, so files the run creates are not checked.
  for (const auto& [name, bytes] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      EXPECT_TRUE(bytes.empty()) << name << " was deleted";
      continue;
    }
    // Skipped only after the check for deletion: an earlier report may be rewritten, but one that
    // had content must not vanish.
    if (name.ends_with("quorl.txt")) continue;
    EXPECT_EQ(now->second, bytes) << name << " changed";
  }
}

const std::string kLong(100000, 'x');

// The last argument names each test after its case, so the names must be unique and hold only
// letters, digits and underscores. A case with kExitDone says that the run tolerates the damage
// silently; the others must stop with the given error text.
INSTANTIATE_TEST_SUITE_P(
    Boards, BadBoardTest,
    ::testing::Values(
        BadBoard{"TruncatedSyspaths",
                 // Only the main directory: the network files directory is blank, so net.0 is
                 // looked for at the root of the drive.
                 [](BoardBuilder& b) { WriteFile(b.main() / "syspaths.cfg", "C:\\KOVA"); },
                 toolkit::kExitFatal, "*** Fatal Error - \\net.0 is missing ("},
        BadBoard{"OversizedSyspathsAndMainCfg",
                 [](BoardBuilder& b) {
                   // The valid paths are read back and stay in front, so the run still finds its
                   // directories and the random bytes only trail behind them.
                   std::string paths = ReadFile(b.main() / "syspaths.cfg");
                   WriteFile(b.main() / "syspaths.cfg", paths + Bytes(5000, 1));
                   WriteFile(b.main() / "main.cfg", Bytes(1000, 2));
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"TruncatedMainCfg", [](BoardBuilder& b) { WriteFile(b.main() / "main.cfg", "x"); },
                 toolkit::kExitDone, ""},
        BadBoard{"Net0OfOddLength",
                 [](BoardBuilder& b) {
                   WriteFile(b.main() / "NET" / "net.0",
                             ReadFile(b.main() / "NET" / "net.0") + "abc");
                 },
                 toolkit::kExitDone, ""},
        BadBoard{
            "Net0OfRandomBytes",
            [](BoardBuilder& b) { WriteFile(b.main() / "NET" / "net.0", Bytes(16 * 40 + 7, 3)); },
            toolkit::kExitDone, ""},
        BadBoard{"SubslistWithBinaryBytes",
                 [](BoardBuilder& b) {
                   // The length of 14 is needed because the literal holds NUL bytes and would
                   // otherwise end after "1". The second line is joined from both literals and
                   // starts with "30-31".
                   b.Subslist(std::string("1\0\0\xff\xfe  x\r\n30-3", 14) + "1 \x1a rest\r\n" +
                              Bytes(3000, 4));
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"LinesOf100000Bytes",
                 [](BoardBuilder& b) {
                   // The first line gives sub 10 a name of about 100,000 bytes, of which a work
                   // file record keeps 78. The second starts with a letter, so it gives no entry.
                   b.Subslist("10                 " + kLong + "\r\n" + kLong + "\r\n")
                       .NetFile(1, "node=3" + kLong + "\r\nnetdir=C:\\KOVA\\NET\\ONE\r\nclient=5" +
                                       kLong + "\r\n")
                       .Area("LONG", "1=10" + kLong);
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"NumbersOutOfRange",
                 [](BoardBuilder& b) {
                   b.Subslist(CrLf({"99999999999-999999999999 Clamped",
                                    "1E400              Huge Exponent"}))
                       .NetFile(1,
                                CrLf({"node=1E99", "netdir=C:\\KOVA\\NET\\ONE", "client=-99999"}))
                       .Area("BIG", CrLf({"1=99999999999", "1E9=1"}));
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"RangeTooLargeForMemory",
                 [](BoardBuilder& b) { b.Subslist(CrLf({"1-2000000000       Everything"})); },
                 toolkit::kExitFatal, "subslist.net names 2000000000 subs"},
        // The number reader skips blanks, so the upper number reads as 17210510: with the line
        // "007" that makes 17210412 entries, above the 16,777,216 a run holds.
        BadBoard{"RangeRunWildThroughBlanks",
                 [](BoardBuilder& b) {
                   // The dash within the first 11 characters makes this a range: 17210510 - 100 +
                   // 1 = 17210411 entries, and "007" adds one more. The counting pass refuses the
                   // list before the table is sized.
                   b.Subslist(CrLf({"100-172   105           10   Chat", "007"}));
                 },
                 toolkit::kExitFatal, "subslist.net names 17210412 subs"},
        BadBoard{"SubscriptionFilesOfOddLength",
                 [](BoardBuilder& b) {
                   // Node 5 gets one whole word, 10, and then only the low byte of 20; the
                   // explicit length keeps the NUL in the middle. Node 6 gets a single byte, less
                   // than one word.
                   WriteFile(b.NetworkFolder() / "y0000000.005", std::string("\x0a\x00\x14", 3));
                   WriteFile(b.NetworkFolder() / "y0000000.006", "\x0b");
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"DatabaseWithPartialRecordAndOddBaseNames",
                 [](BoardBuilder& b) {
                   // Base names also become file names in AREAS, here one with a blank and one
                   // with control characters.
                   b.Area("TWO WORD", CrLf({"1=20"}))
                       .Area(std::string("\x01\x1b[2J", 5), CrLf({"1=11"}));
                   // Must come after the Area calls, since each of them rewrites database.cfg from
                   // the builder's own copy and would drop these bytes.
                   WriteFile(b.main() / "database.cfg",
                             ReadFile(b.main() / "database.cfg") + "PARTIAL");
                 },
                 toolkit::kExitDone, ""},
        BadBoard{"NetdirNamesAMissingDirectory",
                 [](BoardBuilder& b) {
                   // The builder creates only ONE below NET, so this directory does not exist.
                   b.NetFile(1, CrLf({"node=3", "netdir=C:\\KOVA\\NET\\NOWHERE"}));
                 },
                 toolkit::kExitFatal,
                 "has netdir=C:\\KOVA\\NET\\NOWHERE, which is not a directory"},
        BadBoard{"UnmappedDrive",
                 [](BoardBuilder& b) {
                   // The builder's environment supplies a variable for drive C only, and the error
                   // has to name the one that drive E needs.
                   b.NetFile(1, CrLf({"node=3", "netdir=E:\\NET"}));
                 },
                 toolkit::kExitFatal, "set KOVA_DRIVE_E"},
        BadBoard{"DirectoryWhereAFileIsExpected",
                 [](BoardBuilder& b) {
                   // The file has to go first, because a directory cannot be created under a name
                   // that a file already holds.
                   std::filesystem::remove(b.NetworkFolder() / "subslist.net");
                   std::filesystem::create_directory(b.NetworkFolder() / "subslist.net");
                 },
                 toolkit::kExitFileError, "subslist.net"},
        BadBoard{"FileWithoutReadPermission", [](BoardBuilder&) {}, toolkit::kExitFileError,
                 "cannot open C:\\KOVA\\NET\\ONE\\y0000000.005",
                 [](testing_support::FaultyFileSystem& f) { f.DenyOpen("y0000000.005"); }},
        BadBoard{"DiskFillsWhileTheReportIsWritten", [](BoardBuilder&) {}, toolkit::kExitFileError,
                 "No space left on device",
                 [](testing_support::FaultyFileSystem& f) { f.FillDiskAfter(2500); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
