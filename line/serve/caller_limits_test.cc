#include "line/serve/caller_limits.h"

#include <gtest/gtest.h>

#include "line/serve/line_table.h"

namespace line::serve {
namespace {

using namespace std::chrono_literals;
using Clock = CallerLimits::Clock;

TEST(CallerLimitsTest, ConnectionsAtOnceFromOneAddress) {
  CallerLimits limits(2, 100, 100);
  Clock::Instant now;
  EXPECT_EQ(limits.Admit("10.0.0.1", {now}), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("10.0.0.1", {now}), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("10.0.0.1", {now}), Admission::kTooManyAtOnce);
  EXPECT_EQ(limits.Admit("10.0.0.2", {now}), Admission::kAdmitted);  // others are not held up
  limits.Leave("10.0.0.1", false);
  EXPECT_EQ(limits.Admit("10.0.0.1", {now}), Admission::kAdmitted);
  EXPECT_EQ(limits.connected(), 3);
}

TEST(CallerLimitsTest, NewConnectionsAMinuteFromOneAddress) {
  CallerLimits limits(100, 3, 100);
  Clock::Instant start;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(limits.Admit("10.0.0.1", {start + i * 1s}), Admission::kAdmitted);
    limits.Leave("10.0.0.1", false);
  }
  EXPECT_EQ(limits.Admit("10.0.0.1", {start + 59s}), Admission::kTooManyThisMinute);
  EXPECT_EQ(limits.Admit("10.0.0.1", {start + 60s}), Admission::kAdmitted);  // the first has aged
  EXPECT_EQ(limits.connected(), 1);
}

TEST(CallerLimitsTest, AllConnectionsTogetherAndLeavingTwiceCountsOnce) {
  CallerLimits limits(10, 10, 2);
  Clock::Instant now;
  EXPECT_EQ(limits.Admit("a", {now}), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("b", {now}), Admission::kAdmitted);
  EXPECT_EQ(limits.Admit("c", {now}), Admission::kServerFull);
  limits.Leave("a", false);
  limits.Leave("a", false);
  limits.Leave("never-came", false);
  EXPECT_EQ(limits.connected(), 1);
  EXPECT_EQ(limits.Admit("c", {now}), Admission::kAdmitted);
}

// Ten addresses with three connections each that never sign in, then callers from one more
// address: what each gets, by the number signing in and the chance drawn.
TEST(CallerLimitsTest, CallersSigningInAreRefusedEarlyByChanceButANewAddressGetsIn) {
  CallerLimits limits(3, 100, 200);
  Clock::Instant now;
  auto address = [](int i) { return "10.0.0." + std::to_string(i); };
  // Below the start of the refusals every caller gets in, whatever the chance.
  for (int i = 0; i < kSigningInStart; ++i) {
    EXPECT_EQ(limits.Admit(address(i / 3), {now, true, 0}), Admission::kAdmitted) << i;
  }
  struct Case {
    const char* what;
    std::string from;
    bool line_free;
    int chance;
    Admission expected;
  } cases[] = {
      {"a second connection, drawn among the refused", address(3), true, 0,
       Admission::kTooManySigningIn},
      {"a second connection, drawn among the lucky", address(3), true, 99, Admission::kAdmitted},
      {"a new address while a line is free", "192.0.2.1", true, 0, Admission::kAdmitted},
      {"a new address when every line is busy", "192.0.2.2", false, 0,
       Admission::kTooManySigningIn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(limits.Admit(c.from, {now, c.line_free, c.chance}), c.expected) << c.what;
  }
  // The refusals grow with the number signing in, to every caller at the ceiling.
  while (limits.signing_in() < kSigningInFull) {
    std::string from = "198.51.100." + std::to_string(limits.signing_in());
    ASSERT_EQ(limits.Admit(from, {now, true, 0}), Admission::kAdmitted);
  }
  EXPECT_EQ(limits.Admit(address(3), {now, true, 99}), Admission::kTooManySigningIn);
  EXPECT_EQ(limits.Admit("203.0.113.1", {now, true, 99}), Admission::kAdmitted);
  // Callers who signed in no longer count; one who leaves while signing in makes room too.
  const int before = limits.signing_in();
  limits.SignedIn("203.0.113.1");
  limits.Leave(address(0), false);
  EXPECT_EQ(limits.signing_in(), before - 2);
  limits.Leave("203.0.113.1", true);
  EXPECT_EQ(limits.signing_in(), before - 2);
  EXPECT_EQ(limits.connected(), before - 2);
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
