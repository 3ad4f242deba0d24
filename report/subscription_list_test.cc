#include <gtest/gtest.h>

#include "tests/board_builder.h"
#include "tests/quorl_runner.h"
#include "tests/test_support.h"

namespace report {
namespace {

using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::ScopedTempDir;

// A range run wild through blanks is refused before any table or work file is made; the
// largest list a run takes on is 16,777,216 entries.
TEST(SubscriptionListTest, AListAboveTheCapIsRefusedBeforeTheWorkFile) {
  ScopedTempDir dir;
  BoardBuilder board(dir.path());
  board.SmallNetwork().Subslist(
      CrLf({"Subs", "1-16777200          Wide", "20                  Twenty",
            "30-46               Seventeen"}));
  auto result = testing_support::RunQuorlOn(board, {"NETWORKID=1"});
  EXPECT_EQ(result.status, 1) << result.errors;
  EXPECT_NE(result.errors.find("names 16777218 subs, more than the 16777216 a run can hold"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(std::filesystem::exists(board.NetworkFolder() / "quorl.tmp"));
}

}  // namespace
}  // namespace report
