#include "line/resource_lock.h"

#include <gtest/gtest.h>

#include "line/line_fixture.h"
#include "toolkit/errors.h"

namespace line {
namespace {

namespace control_dat = hostcfg::control_dat;
using test_support::LineFixture;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Line count 4: records 1 to 5 for lines 0 to 4.
class ResourceLockTest : public ::testing::Test {
 protected:
  ResourceLockTest() : f(2) { f.Start(); }

  std::filesystem::path ControlFile() const { return f.Main() / "CTRL" / "control.dat"; }

  // A control file of blank records with the given resource bits per line.
  void WriteControl(const std::vector<std::int16_t>& bits) {
    std::string bytes;
    for (std::int16_t value : bits) {
      std::string record = BlankControlRecord();
      toolkit::WriteInt16(record, control_dat::kResourceBitsOffset, value);
      bytes += record;
    }
    WriteFile(ControlFile(), bytes);
  }

  std::int16_t BitsOf(int node) const {
    std::string bytes = ReadFile(ControlFile());
    return toolkit::ReadInt16(
        bytes, std::size_t(node) * control_dat::kRecordLength + control_dat::kResourceBitsOffset);
  }

  LineFixture f;
};

TEST_F(ResourceLockTest, BlankRecordLayout) {
  std::string record = BlankControlRecord();
  ASSERT_EQ(record.size(), 106u);
  EXPECT_EQ(toolkit::ReadInt32(record, 0), -1);
  EXPECT_EQ(record.substr(4, 24), std::string(24, ' '));
  EXPECT_EQ(toolkit::ReadInt32(record, 28), 0);
  EXPECT_EQ(record.substr(32, 32), std::string(32, ' '));
  EXPECT_EQ(record.substr(64, 10), std::string(10, '\0'));
  EXPECT_EQ(record.substr(74, 14), "START   900101");
  EXPECT_EQ(record.substr(88), std::string(18, '\0'));
}

TEST_F(ResourceLockTest, OpenControlFileCreatesBlankRecordsForEveryLine) {
  EXPECT_EQ(OpenControlFile(f.line), 5);
  EXPECT_TRUE(f.files.IsOpen(kControlChannel));
  f.files.Close(kControlChannel);
  std::string blank = BlankControlRecord();
  EXPECT_EQ(ReadFile(ControlFile()), blank + blank + blank + blank + blank);
}

TEST_F(ResourceLockTest, OpenControlFileLeavesAWholeFileAlone) {
  WriteControl({0, 1, 2, 3, 4, 5});
  std::string before = ReadFile(ControlFile());
  EXPECT_EQ(OpenControlFile(f.line), 6);
  f.files.Close(kControlChannel);
  EXPECT_EQ(ReadFile(ControlFile()), before);
}

TEST_F(ResourceLockTest, OpenControlFileRewritesAShortFileClearingEveryClaim) {
  WriteControl({1, 2, 4});
  EXPECT_EQ(OpenControlFile(f.line), 5);
  f.files.Close(kControlChannel);
  for (int node = 0; node <= 4; ++node) EXPECT_EQ(BitsOf(node), 0) << node;
}

TEST_F(ResourceLockTest, FreeResourceIsTakenAtTheFirstTry) {
  WriteControl({8, 2, 0, 0, 16});
  EXPECT_TRUE(AcquireResource(f.line, 4));
  EXPECT_EQ(BitsOf(2), 4);
  EXPECT_EQ(f.caller.sent, "");
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
  EXPECT_EQ(f.clock.Now().second, 10) << "no pause";
}

TEST_F(ResourceLockTest, AcquireMakesAShortFileWholeKeepingTheClaimsInIt) {
  WriteControl({0, 8});
  EXPECT_FALSE(AcquireResource(f.line, 8));
  EXPECT_EQ(ReadFile(ControlFile()).size(), 5 * control_dat::kRecordLength);
  EXPECT_EQ(BitsOf(1), 8);
  EXPECT_TRUE(AcquireResource(f.line, 1));
  // The file is whole now: releasing does not rewrite it and line 1 keeps its claim.
  ReleaseResource(f.line, 1);
  EXPECT_EQ(BitsOf(1), 8);
  EXPECT_EQ(ReadFile(ControlFile()).substr(4 * control_dat::kRecordLength), BlankControlRecord());
}

TEST_F(ResourceLockTest, AcquireWithoutAControlFileCreatesIt) {
  EXPECT_TRUE(AcquireResource(f.line, 1));
  EXPECT_EQ(BitsOf(2), 1);
  std::string bytes = ReadFile(ControlFile());
  ASSERT_EQ(bytes.size(), 5 * control_dat::kRecordLength);
  EXPECT_EQ(bytes.substr(0, control_dat::kRecordLength), BlankControlRecord());
}

TEST_F(ResourceLockTest, TwoBitMaskConflictsOnEitherBit) {
  for (std::int16_t held : std::initializer_list<std::int16_t>{1, 2}) {
    WriteControl({0, held, 0, 0, 0});
    EXPECT_FALSE(AcquireResource(f.line, 3)) << held;
    EXPECT_EQ(BitsOf(2), 0) << held;
  }
}

TEST_F(ResourceLockTest, GivesUpAfter24TriesWithTheMessageOnce) {
  WriteControl({0, 0, 0, 0, 32});  // the last line, record 5
  EXPECT_FALSE(AcquireResource(f.line, 32));
  EXPECT_EQ(f.caller.sent, std::string(kResourceBusyMessage));
  EXPECT_EQ(BitsOf(2), 0);
  EXPECT_EQ(BitsOf(4), 32);
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
}

// The pause after a failed try, in whole seconds, as the seeded source draws it.
int Pause(std::mt19937& draws) {
  return toolkit::ToInteger(static_cast<double>(draws()) / 4294967296.0 * 4);
}

// A seed whose first `zeros` pauses are 0 and whose next is not.
std::int32_t SeedWithLeadingZeroPauses(int zeros) {
  for (std::int32_t seed = 1;; ++seed) {
    std::mt19937 draws(static_cast<std::uint32_t>(seed));
    int leading = 0;
    while (Pause(draws) == 0) ++leading;
    if (leading == zeros) return seed;
  }
}

// The other line lets go during the first pause that takes any time, so the tries that fail
// are the ones before it: the message comes with the third failure, not before.
TEST_F(ResourceLockTest, MessageOnlyWithTheThirdFailedTry) {
  const struct {
    int zero_pauses;
    bool message;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    LineFixture g(2);
    g.Start();
    std::string busy = BlankControlRecord();
    toolkit::WriteInt16(busy, control_dat::kResourceBitsOffset, 64);
    std::string blank = BlankControlRecord();
    std::filesystem::path control = g.Main() / "CTRL" / "control.dat";
    WriteFile(control, busy + blank + blank + blank + blank);
    g.line.Nap = [&] {
      g.clock.Advance(0.25);
      WriteFile(control, blank + blank + blank + blank + blank);
    };
    SeedRandom(g.line, SeedWithLeadingZeroPauses(c.zero_pauses));
    EXPECT_TRUE(AcquireResource(g.line, 64)) << c.zero_pauses;
    EXPECT_EQ(g.caller.sent, c.message ? std::string(kResourceBusyMessage) : "")
        << c.zero_pauses << " zero pauses";
  }
}

TEST_F(ResourceLockTest, ReleaseClearsTheMaskAndTheHighByte) {
  WriteControl({0, 0, static_cast<std::int16_t>(0x7FFF), 0, 0});
  ReleaseResource(f.line, 4);
  EXPECT_EQ(BitsOf(2), 0xFB) << "bits 0, 1 and 3 to 7 stay";
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
}

TEST_F(ResourceLockTest, LineZeroUsesTheFirstRecord) {
  f.line.NodeNumber = 0;
  WriteControl({0, 0, 0, 0, 0});
  EXPECT_TRUE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(0), 2);
  f.line.NodeNumber = 4;
  EXPECT_FALSE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(4), 0);
  f.line.NodeNumber = 0;
  ReleaseResource(f.line, 2);
  f.line.NodeNumber = 4;
  EXPECT_TRUE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(4), 2);
}

TEST_F(ResourceLockTest, PausesFollowTheSeededRandomSource) {
  WriteControl({0, 0, 0, 0, 1});
  SeedRandom(f.line, 28);
  std::mt19937 draws(28);
  double expected_seconds = 0;
  for (int pause = 0; pause < 23; ++pause) expected_seconds += Pause(draws);
  double before = f.clock.SecondsSinceMidnight();
  EXPECT_FALSE(AcquireResource(f.line, 1));
  double waited = f.clock.SecondsSinceMidnight() - before;
  // Each pause ends within three quarters of a second of the whole seconds drawn, as the
  // readings round to whole seconds and the naps move the clock by quarters.
  EXPECT_NEAR(waited, expected_seconds, 23 * 0.75);
}

TEST_F(ResourceLockTest, ChannelSevenMustBeFree) {
  f.files.OpenDirect("other.dat", "BINARY", "READ WRITE", kControlChannel, 0);
  EXPECT_THROW(AcquireResource(f.line, 1), toolkit::FileError);
}

}  // namespace
}  // namespace line
