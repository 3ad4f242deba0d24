#include "report/pass_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal.h"
#include "tests/test_session.h"
#include "toolkit/identity.h"

namespace report {
namespace {

// An in-memory screen that keeps every percentage it was asked to draw.
class DrawnValues : public platform::MemoryTerminal {
 public:
  void Progress(int row, int column, std::string_view label, std::string_view value) override {
    values.emplace_back(value);
    MemoryTerminal::Progress(row, column, label, value);
  }
  std::vector<std::string> values;
};

// The pace of the draws is read from the console's clock: the pass's first percentage is drawn
// at once, a later one only once the clock has moved on 50 ms since the last draw, and the
// last one when the pass ends, however fast the units come.
TEST(PassProgressTest, ANewPercentageWaitsForTheClockToMoveOnSinceTheLastDraw) {
  testing_support::TestSession session;
  DrawnValues terminal;
  toolkit::Console console(terminal, session.files, toolkit::Identity{"Test", "TEST", "1", "", {}});
  // Each percentage is more units than pass between two readings of the clock.
  constexpr std::int64_t kUnitsPerPercent = 8192;
  std::int64_t units = 0;
  {
    PassProgress progress(console, toolkit::kWorkTop, 5, "Pass 1 of 3    ", 100 * kUnitsPerPercent,
                          kByteUnit);
    auto pass_to = [&](int percent) {
      for (; units < percent * kUnitsPerPercent; ++units) progress.Show(units + 1);
    };
    pass_to(40);
    EXPECT_EQ(terminal.values.size(), 1u) << "the clock stood still after the first";
    session.clock.Advance(0.049);
    pass_to(50);
    EXPECT_EQ(terminal.values.size(), 1u) << "49 ms on";
    session.clock.Advance(0.001);
    pass_to(60);
    ASSERT_EQ(terminal.values.size(), 2u) << "50 ms on: the next new percentage";
    EXPECT_EQ(terminal.values[1], " 51%");
  }
  ASSERT_EQ(terminal.values.size(), 3u);
  EXPECT_EQ(terminal.values.back(), " 60%") << "the last one, when the pass ends";
}

}  // namespace
}  // namespace report
