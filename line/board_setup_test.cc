#include "line/board_setup.h"

#include <gtest/gtest.h>

#include "hostcfg/database_cfg_format.h"
#include "hostcfg/host_message_format.h"
#include "line/line_fixture.h"
#include "toolkit/errors.h"

namespace line {
namespace {

using test_support::LineFixture;
using testing_support::MainSettings;
namespace main_cfg = hostcfg::main_cfg;
using testing_support::ReadFile;
using testing_support::WriteFile;

TEST(LoadBoardSettingsTest, LineCountOutsideOneToSixtyFourBecomesFour) {
  const struct {
    std::int16_t stored, expected;
  } cases[] = {{0, 4}, {65, 4}, {-1, 4}, {1, 1}, {64, 64}, {12, 12}};
  for (const auto& c : cases) {
    LineFixture f;
    f.board.Settings({.LineCount = c.stored});
    LoadBoardSettings(f.line);
    EXPECT_EQ(LineCount(f.line.board), c.expected) << "stored " << c.stored;
  }
}

TEST(LoadBoardSettingsTest, LowLongRaisedToNinetyInMemoryOnly) {
  const struct {
    std::int32_t stored, expected;
  } cases[] = {{89, 90}, {-5, 90}, {90, 90}, {2400, 2400}};
  for (const auto& c : cases) {
    LineFixture f;
    f.board.Settings({.low_speed = c.stored, .LineCount = 0});
    std::string record = ReadFile(f.Main() / "main.cfg");
    LoadBoardSettings(f.line);
    EXPECT_EQ(toolkit::ReadInt32(f.line.board.HostSettings.record, main_cfg::kLowSpeedOffset),
              c.expected)
        << c.stored;
    EXPECT_EQ(ReadFile(f.Main() / "main.cfg"), record) << "main.cfg is never written";
  }
}

TEST(LoadBoardSettingsTest, CopiesTextsDriverTypeFlagsAndTheColourTable) {
  LineFixture f;
  f.board.Settings({.OffHookFlag = 1,
                    .text_161 = "SYSOP",
                    .PortDriverType = 1,
                    .LineCount = 8,
                    .text_302 = "C:\\UPLOAD   ",
                    .MultitaskerFlag = 1});
  EXPECT_EQ(f.line.board.ColourTable[4], (ColourEntry{0, 0, 0})) << "empty before the set-up";
  LoadBoardSettings(f.line);
  EXPECT_EQ(f.line.board.main_cfg_text_302, "C:\\UPLOAD");
  EXPECT_EQ(f.line.board.main_cfg_text_161, "SYSOP");
  EXPECT_EQ(f.line.board.PortDriverType, 1);
  EXPECT_EQ(OffHookFlag(f.line.board), 1);
  EXPECT_EQ(MultitaskerFlag(f.line.board), 1);
  EXPECT_EQ(f.line.board.ColourTable[1], (ColourEntry{1, 6, 0}));
  EXPECT_EQ(f.line.board.ColourTable[4], (ColourEntry{1, 7, 4}));
  EXPECT_EQ(f.line.board.ColourTable[20], (ColourEntry{1, 6, 4}));
  EXPECT_EQ(f.line.board.ColourTable[35], (ColourEntry{1, 7, 6}));
  EXPECT_FALSE(f.files.IsOpen(kMainConfigChannel));
}

TEST(LoadBoardSettingsTest, ShortOrAbsentMainCfgReadsAsZeros) {
  LineFixture f;
  std::filesystem::remove(f.Main() / "main.cfg");
  LoadBoardSettings(f.line);
  EXPECT_TRUE(std::filesystem::exists(f.Main() / "MAIN.CFG")) << "created empty by its open";
  EXPECT_EQ(f.line.board.PortDriverType, 0);
  EXPECT_EQ(MultitaskerFlag(f.line.board), 0);
  EXPECT_EQ(LineCount(f.line.board), 4);
}

TEST(LoadSystemPathsTest, DirectoriesFromSysPaths) {
  LineFixture f;
  f.board.Path(2, "C:\\KOVA\\FILES\\").Path(8, "C:\\KOVA\\AREAS");
  f.Start();
  EXPECT_EQ(f.line.board.directories.main, "C:\\KOVA\\");
  EXPECT_EQ(f.line.board.directories.path_2, "C:\\KOVA\\FILES\\\\")
      << "an ending backslash gets a second";
  EXPECT_EQ(f.line.board.directories.network_files, "C:\\KOVA\\NET\\");
  EXPECT_EQ(f.line.board.directories.control, "C:\\KOVA\\CTRL\\");
  EXPECT_EQ(f.line.board.directories.area_files, "C:\\KOVA\\AREAS");
  EXPECT_FALSE(f.files.IsOpen(1));

  f.line.CurrentBase = "GENERAL";
  EXPECT_EQ(OpenDatFile(f.line).records, 0);
  EXPECT_TRUE(std::filesystem::exists(f.Main() / "AREAS" / "GENERAL.DAT"));
}

TEST(LoadSystemPathsTest, EmptySysPathsKeepsTheDirectories) {
  LineFixture f;
  f.line.board.directories.network_files = "C:\\KEPT\\";
  WriteFile(f.Main() / "syspaths.cfg", "");
  LoadSystemPaths(f.line);
  EXPECT_EQ(f.line.board.directories.network_files, "C:\\KEPT\\");
}

TEST(LoadSystemPathsTest, Net1SystemIdAndNetdir) {
  LineFixture f;
  f.board.NetFile(
      1, testing_support::CrLf({"1", "SystemID=12", "netdir2=X", "netdir=D:\\NET1   ", "junk"}));
  f.Start();
  EXPECT_EQ(f.line.board.SystemId, 12);
  EXPECT_EQ(f.line.board.directories.network, "D:\\NET1\\");
  EXPECT_FALSE(f.files.IsOpen(1));
}

TEST(LoadSystemPathsTest, Net1LastKeyWinsAndNetdirTwoDoesNotMatch) {
  LineFixture f;
  f.board.NetFile(1, testing_support::CrLf({"systemid=3", "netdir2=X", "SYSTEMID= 7.5"}));
  f.Start();
  EXPECT_EQ(f.line.board.SystemId, 8) << "7.5 rounds to the even 8";
  EXPECT_EQ(f.line.board.directories.network, "C:\\KOVA\\NET\\ONE\\");
}

TEST(LoadSystemPathsTest, AbsentNet1LeavesSystemIdAtZero) {
  LineFixture f;
  f.Start();
  EXPECT_EQ(f.line.board.SystemId, 0);
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "NET" / "NET.1"));
}

// The number at the head of the tail decides the seed, so the tails of a and b draw the same
// fraction although their words differ.
TEST(LoadSystemPathsTest, RandomSourceSeededFromTheCommandTail) {
  LineFixture a, b, c;
  a.line.command_tail = "3 show x";
  b.line.command_tail = "3 log y";
  c.line.command_tail = "4 show x";
  a.Start();
  b.Start();
  c.Start();
  double first = RandomFraction(a.line);
  EXPECT_EQ(first, RandomFraction(b.line)) << "same first four characters' number";
  EXPECT_NE(first, RandomFraction(c.line));
  // A tail number of 3 gives the seed 7 * 3 + 7 = 28. The check also needs nothing to draw from
  // the source between the seeding and the first call above.
  std::mt19937 expected(7 * 3 + 7);
  EXPECT_EQ(first, static_cast<double>(expected()) / 4294967296.0);
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 1.0);
}

TEST(OpenersTest, CountsWholeRecordsOnTheirChannels) {
  LineFixture f;
  f.board.File("main.cfg", std::string(main_cfg::kRecordLength * 2 + 100, '\0'));
  f.board.File("database.cfg", std::string(hostcfg::database_cfg::kRecordLength * 4 - 1, '\0'));
  f.board.File("NET/userfile.dat", std::string(1048 * 5, '\0'));
  f.Start();
  OpenedRecords main_config = OpenMainConfig(f.line);
  OpenedRecords areas = OpenAreaConfig(f.line);
  OpenedRecords users = OpenUserFile(f.line);
  EXPECT_EQ(main_config.records, 2);
  EXPECT_EQ(areas.records, 3);
  EXPECT_EQ(users.records, 5);
  EXPECT_TRUE(f.files.IsOpen(kMainConfigChannel));
  EXPECT_TRUE(f.files.IsOpen(kAreaConfigChannel));
  EXPECT_TRUE(f.files.IsOpen(kUserFileChannel));
  EXPECT_EQ(users.file.Channel(), kUserFileChannel);
  EXPECT_EQ(users.file.RecordLength(), 1048);
  EXPECT_THROW(OpenUserFile(f.line), toolkit::FileError) << "its channel is still open";
}

TEST(OpenersTest, MessageBaseFilesCreatedWhenAbsent) {
  LineFixture f;
  f.board.File("AREAS/GENERAL.BIN", "0123456789");
  f.Start();
  f.line.CurrentBase = "GENERAL";
  toolkit::BoardFile bin = OpenBinFile(f.line);
  OpenedRecords dat = OpenDatFile(f.line);
  EXPECT_EQ(bin.Length(), 10);
  EXPECT_EQ(dat.records, 0);
  EXPECT_TRUE(f.files.IsOpen(kBinChannel));
  EXPECT_TRUE(f.files.IsOpen(kDatChannel));
  EXPECT_EQ(dat.file.RecordLength(), std::int64_t(hostcfg::host_message::kRecordLength));
}

TEST(OpenersTest, QscFileExtendedWithZeroEntries) {
  const struct {
    std::int32_t wanted;
    std::size_t bytes_after;
  } cases[] = {{12, 48}, {8, 40}, {10, 40}, {0, 40}};
  for (const auto& c : cases) {
    LineFixture f;
    std::string entries(40, '\x7f');
    f.board.File("AREAS/GENERAL.QSC", entries);
    f.Start();
    f.line.CurrentBase = "GENERAL";
    f.line.QscEntryCount = c.wanted;
    OpenedRecords qsc = OpenQscFile(f.line);
    EXPECT_EQ(qsc.records, 10) << c.wanted;
    qsc.file.Close();
    std::string after = ReadFile(f.Main() / "AREAS" / "GENERAL.QSC");
    EXPECT_EQ(after.size(), c.bytes_after) << c.wanted;
    EXPECT_EQ(after.substr(0, 40), entries);
    EXPECT_EQ(after.substr(40), std::string(c.bytes_after - 40, '\0'));
  }
}

// Names match without regard to case, and a delete must leave no new empty file or directory
// behind and no channel open.
TEST(DeleteFileTest, PresentEmptyAbsentAndMissingDirectory) {
  LineFixture f;
  f.board.File("old.txt", "bytes").File("empty.txt", "");
  f.Start();
  DeleteFile(f.line, "old.txt");
  DeleteFile(f.line, "EMPTY.TXT");
  DeleteFile(f.line, "absent.txt");
  DeleteFile(f.line, "NOSUCH\\absent.txt");
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "old.txt"));
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "empty.txt"));
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "absent.txt"));
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "NOSUCH"));
  for (int channel = 1; channel <= 15; ++channel) EXPECT_FALSE(f.files.IsOpen(channel));
}

// A 0 may mean an empty file, an absent one or a directory. In the last case the part before the
// backslash is a file, which counts as a missing directory.
TEST(FileLengthTest, LengthZeroOrMinusOne) {
  LineFixture f;
  f.board.File("five.txt", "12345").File("empty.txt", "");
  EXPECT_EQ(FileLength(f.files, "FIVE.TXT"), 5);
  EXPECT_EQ(FileLength(f.files, "empty.txt"), 0);
  EXPECT_EQ(FileLength(f.files, "absent.txt"), 0);
  EXPECT_EQ(FileLength(f.files, "NET"), 0) << "a directory cannot be measured";
  EXPECT_EQ(FileLength(f.files, "NOSUCH\\absent.txt"), -1);
  EXPECT_EQ(FileLength(f.files, "five.txt\\x"), -1);
}

}  // namespace
}  // namespace line
