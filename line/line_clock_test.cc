/*
 * Pins the clock routines to fixed moments, so that each expected number can be worked out by
 * hand. The waiting and time-giving tests run on a line fixture whose own nap moves its clock on a
 * quarter second, so the count of time slices shows how long a wait was.
 */
#include "line/line_clock.h"

#include <gtest/gtest.h>

#include "line/line_fixture.h"

namespace line {
namespace {

using test_support::LineFixture;

TEST(LineClockTest, TodayYymmdd) {
  platform::FixedClock clock({1993, 2, 4, 10, 0, 0, 0});
  EXPECT_EQ(TodayYymmdd(clock), "930204");
  clock.Set({2024, 12, 31, 23, 59, 59, 0});
  EXPECT_EQ(TodayYymmdd(clock), "241231");
}

TEST(LineClockTest, MinutesOfDay) {
  EXPECT_EQ(MinutesOfDay("13:45"), 825);
  EXPECT_EQ(MinutesOfDay("00:00"), 0);
  EXPECT_EQ(MinutesOfDay("23:59:30"), 23 * 60 + 30) << "the last two characters";
}

TEST(LineClockTest, ElapsedSecondsAcrossMidnight) {
  EXPECT_EQ(ElapsedSeconds(5, 86390), 15);
  EXPECT_EQ(ElapsedSeconds(100, 40), 60);
  EXPECT_EQ(ElapsedSeconds(40, 40), 0);
  // Readings 86400 and 0 stand for the same moment, so going from one to the other adds nothing.
  EXPECT_EQ(ElapsedSeconds(0, 86400), 0);
}

TEST(LineClockTest, ClockSecondsCountsEveryYearAs366Days) {
  platform::FixedClock clock({1970, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(ClockSeconds(clock), -1454900);
  clock.Set({1970, 1, 2, 0, 0, 0, 0});
  EXPECT_EQ(ClockSeconds(clock), -1454900 + 86400);
  clock.Set({1971, 3, 1, 0, 0, 1, 0.6});
  // One 366-day year, then 31 + 29 days although 1971 had no February 29; 1.6 seconds round to 2.
  EXPECT_EQ(ClockSeconds(clock), 31622400LL + 60 * 86400LL + 2 - 1454900);
  clock.Set({2040, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(ClockSeconds(clock), 31622400LL * 70 - 1454900) << "past the 32-bit range";
}

TEST(LineClockTest, ClockReadingRoundsToTheNearestSecond) {
  platform::FixedClock clock({1993, 2, 4, 23, 59, 59, 0.7});
  EXPECT_EQ(ClockReading(clock), 86400);
  clock.Set({1993, 2, 4, 0, 0, 1, 0.2});
  EXPECT_EQ(ClockReading(clock), 1);
}

TEST(WaitSecondsTest, ZeroReturnsAtOnce) {
  LineFixture f;
  int naps = 0;
  f.line.nap = [&] { ++naps; };
  WaitSeconds(f.line, 0);
  EXPECT_EQ(naps, 0);
}

TEST(WaitSecondsTest, WaitsByTheClockAcrossMidnightGivingTime) {
  LineFixture f;
  // Set before Start, which loads the board's settings into the line.
  f.board.Settings({.MultitaskerFlag = 1});
  f.Start();
  f.clock.Set({1993, 2, 4, 23, 59, 58, 0});
  int slices = 0;
  f.line.ReleaseTimeSlice = [&] { ++slices; };
  // The wait runs from reading 86398 to reading 2, as 86400 - 86398 + 2 = 4.
  WaitSeconds(f.line, 4);
  EXPECT_EQ(ClockReading(f.clock), 2) << "1.5 seconds past midnight, to the nearest second";
  EXPECT_EQ(slices, 14) << "one per quarter second nap until the reading is 4 seconds on";
}

TEST(GiveTimeTest, OnlyUnderAMultitasker) {
  LineFixture f;
  f.Start();
  int slices = 0;
  f.line.ReleaseTimeSlice = [&] { ++slices; };
  GiveTime(f.line);
  EXPECT_EQ(slices, 0);
  // Changes the loaded record itself, so the next call sees the flag without another Start.
  toolkit::WriteInt16(f.line.board.HostSettings.record, hostcfg::main_cfg::kMultitaskerFlagOffset, 1);
  GiveTime(f.line);
  EXPECT_EQ(slices, 1);
}

}  // namespace
}  // namespace line
