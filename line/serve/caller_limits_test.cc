/*
 * Checks the connection limits and the line table by calling them directly. Times are passed in as
 * values, so a minute goes by without waiting. Each limits test sets the other limits high enough
 * that only the one under test can refuse.
 */
#include "line/serve/caller_limits.h"

#include <gtest/gtest.h>

#include "line/serve/line_table.h"

namespace line::serve {
namespace {

using namespace std::chrono_literals;
using Clock = CallerLimits::Clock;

// Three admissions from the first address less one Leave, plus one from the second, make the final
// count of 3.
TEST(CallerLimitsTest, ConnectionsAtOnceFromOneAddress) {
  CallerLimits limits(2, 100, 100);
  Clock::time_point now;
  EXPECT_EQ(limits.Admit("10.0.0.1", now), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("10.0.0.1", now), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("10.0.0.1", now), Admission::kTooManyAtOnce);
  EXPECT_EQ(limits.Admit("10.0.0.2", now), Admission::kAdmitted);  // others are not held up
  limits.Leave("10.0.0.1");
  EXPECT_EQ(limits.Admit("10.0.0.1", now), Admission::kAdmitted);
  EXPECT_EQ(limits.connected(), 3);
}

// Each call leaves at once, so only the admission times can refuse the fourth. At 59 s all three
// still count; at 60 s the one from 0 s is exactly a minute old and drops out.
TEST(CallerLimitsTest, NewConnectionsAMinuteFromOneAddress) {
  CallerLimits limits(100, 3, 100);
  Clock::time_point start;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(limits.Admit("10.0.0.1", start + i * 1s), Admission::kAdmitted);
    limits.Leave("10.0.0.1");
  }
  EXPECT_EQ(limits.Admit("10.0.0.1", start + 59s), Admission::kTooManyThisMinute);
  EXPECT_EQ(limits.Admit("10.0.0.1", start + 60s), Admission::kAdmitted);  // the first has aged
  EXPECT_EQ(limits.connected(), 1);
}

TEST(CallerLimitsTest, AllConnectionsTogetherAndLeavingTwiceCountsOnce) {
  CallerLimits limits(10, 10, 2);
  Clock::time_point now;
  EXPECT_EQ(limits.Admit("a", now), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("b", now), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("c", now), Admission::kServerFull);
  // The second Leave for "a" and the one for an unknown address must not take away the place that
  // "b" holds.
  limits.Leave("a");
  limits.Leave("a");
  limits.Leave("never-came");
  EXPECT_EQ(limits.connected(), 1);
  EXPECT_EQ(limits.Admit("c", now), Admission::kAdmitted);
}

// After 4 is given back, 3 and 5 remain busy and 4 is the next line handed out.
TEST(LineTableTest, TheLowestFreeLineOfTheRange) {
  LineTable lines(3, 5);
  EXPECT_EQ(lines.Take(), 3);
  EXPECT_EQ(lines.Take(), 4);
  EXPECT_EQ(lines.Take(), 5);
  EXPECT_EQ(lines.Take(), std::nullopt);
  lines.Give(4);
  lines.Give(9);  // not a line of the range
  EXPECT_EQ(lines.busy(), 2);
  EXPECT_EQ(lines.Take(), 4);
}

}  // namespace
}  // namespace line::serve
