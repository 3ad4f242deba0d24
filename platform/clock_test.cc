/*
 * Checks the text forms, the wrap at midnight and the host's clock. The first three tests give a
 * FixedClock its time, so they can compare exact text and seconds; the host's clock can only be
 * held to ranges and text lengths.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform {
namespace {

TEST(Clock, DateTimeAndSecondsInTheDosForms) {
  FixedClock clock(DateTime{2026, 3, 7, 9, 5, 4, 0.25});
  EXPECT_EQ(clock.DateText(), "03-07-2026");
  EXPECT_EQ(clock.TimeText(), "09:05:04");
  EXPECT_DOUBLE_EQ(clock.SecondsSinceMidnight(), 9 * 3600 + 5 * 60 + 4.25);
  // A year below 1000 is padded to four digits, so the date keeps its ten characters.
  clock.Set(DateTime{987, 12, 31, 23, 59, 59, 0.0});
  EXPECT_EQ(clock.DateText(), "12-31-0987");
  EXPECT_EQ(clock.TimeText(), "23:59:59");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(42), "42");
}

TEST(Clock, Iso8601CarriesTheOffsetFromUtc) {
  const struct {
    int offset_minutes;
    const char* text;
  } kCases[] = {
      {0, "2027-01-02T03:04:05+00:00"},
      {60, "2027-01-02T03:04:05+01:00"},
      {-300, "2027-01-02T03:04:05-05:00"},
      {345, "2027-01-02T03:04:05+05:45"},
      {-570, "2027-01-02T03:04:05-09:30"},
  };
  for (const auto& c : kCases) {
    // The fraction of 0.75 must not show: the seconds are cut to 05, not rounded up to 06.
    DateTime when{2027, 1, 2, 3, 4, 5, 0.75};
    when.utc_offset_minutes = c.offset_minutes;
    EXPECT_EQ(FixedClock(when).Iso8601Text(), c.text);
  }
}

TEST(FixedClock, StepsOnEachReadingAndWrapsAtMidnight) {
  FixedClock still(DateTime{2026, 1, 1, 10, 0, 0, 0.0});
  EXPECT_EQ(still.TimeText(), "10:00:00");
  EXPECT_EQ(still.TimeText(), "10:00:00");

  // Each reading returns the time before its step of 0.25 s, so the third one sees 86399.75 + 0.25
  // = 86400, wrapped to 0.
  FixedClock stepping(DateTime{2026, 1, 1, 23, 59, 59, 0.5}, 0.25);
  EXPECT_DOUBLE_EQ(stepping.SecondsSinceMidnight(), 86399.5);
  EXPECT_DOUBLE_EQ(stepping.SecondsSinceMidnight(), 86399.75);
  EXPECT_DOUBLE_EQ(stepping.SecondsSinceMidnight(), 0.0);  // the time of day starts again
  EXPECT_EQ(stepping.DateText(), "01-01-2026");  // crossing midnight leaves the date to tests

  FixedClock moved(DateTime{2026, 1, 1, 0, 0, 0, 0.0});
  moved.Advance(3661.5);
  EXPECT_EQ(moved.TimeText(), "01:01:01");
  // The clock stands at 3661.5 s, so going back 3662 s gives -0.5, which wraps to 86399.5.
  moved.Advance(-3662);
  EXPECT_EQ(moved.TimeText(), "23:59:59");
}

TEST(SystemClock, GivesAValidDateAndTime) {
  SystemClock clock;
  DateTime now = clock.Now();
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.fraction, 0.0);
  EXPECT_LT(now.fraction, 1.0);
  EXPECT_EQ(clock.DateText().size(), 10u);
  EXPECT_EQ(clock.TimeText().size(), 8u);
  // The offset is the zone's: within a day of UTC, in whole quarter hours.
  EXPECT_LE(std::abs(now.utc_offset_minutes), 14 * 60);
  EXPECT_EQ(now.utc_offset_minutes % 15, 0);
}

}  // namespace
}  // namespace platform
