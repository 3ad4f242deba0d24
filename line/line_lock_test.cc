#include "line/line_lock.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/test_support.h"

namespace line {
namespace {

class LineLockTest : public ::testing::Test {
 protected:
  testing_support::ScopedTempDir temp;
  LineLockFiles files{temp.path() / "line1.lck", temp.path() / "line1.who"};
  platform::RealFileSystem file_system;
  platform::FixedClock clock;
};

TEST_F(LineLockTest, OneHolderAtATimeAndTheServersProgramTakesItThroughTheHandedDescriptor) {
  LineLock server;
  bool by_hand_down = true;
  ASSERT_FALSE(LineLock::Take(files, std::nullopt, clock, server, by_hand_down));
  EXPECT_FALSE(by_hand_down);

  // Another program, handed nothing or a descriptor of another file, is refused.
  testing_support::WriteFile(temp.path() / "other", "");
  LineLock other_file;
  ASSERT_FALSE(LineLock::Take({temp.path() / "other", temp.path() / "other.who"}, std::nullopt,
                              clock, other_file, by_hand_down));
  for (std::optional<int> handed : {std::optional<int>(), std::optional<int>(other_file.fd())}) {
    LineLock second;
    EXPECT_EQ(LineLock::Take(files, handed, clock, second, by_hand_down),
              std::errc::resource_unavailable_try_again);
    EXPECT_FALSE(second.held());
  }
  // The program the server handed its descriptor to holds the line with it, as often as it
  // opens the port.
  for (int time = 0; time < 2; ++time) {
    LineLock program;
    ASSERT_FALSE(LineLock::Take(files, server.fd(), clock, program, by_hand_down));
    EXPECT_TRUE(by_hand_down);
    EXPECT_TRUE(program.held());
  }
  LineLock still;
  EXPECT_EQ(LineLock::Take(files, std::nullopt, clock, still, by_hand_down),
            std::errc::resource_unavailable_try_again);

  server.Release();
  LineLock next;
  EXPECT_FALSE(LineLock::Take(files, std::nullopt, clock, next, by_hand_down));
}

TEST_F(LineLockTest, TheRecordSaysWhoHoldsTheLineUntilTheLockIsLetGo) {
  std::error_code error;
  EXPECT_EQ(LineHeldBy(file_system, files, error), std::nullopt);
  EXPECT_FALSE(error);
  LineLock lock;
  bool by_hand_down = false;
  ASSERT_FALSE(LineLock::Take(files, std::nullopt, clock, lock, by_hand_down));
  // Held before its record is written: someone holds it all the same.
  ASSERT_TRUE(LineHeldBy(file_system, files, error).has_value());

  LineHolder holder{4711, "kova-line 1 show WELCOME.ANS", "ssh", "203.0.113.9",
                    "alice", "01-01-2027 20:15:03"};
  ASSERT_FALSE(lock.Record(file_system, holder));
  EXPECT_EQ(testing_support::ReadFile(files.record),
            "pid=4711\nprogram=kova-line 1 show WELCOME.ANS\nprotocol=ssh\n"
            "address=203.0.113.9\nuser=alice\nsince=01-01-2027 20:15:03\n");
  std::optional<LineHolder> read = LineHeldBy(file_system, files, error);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(LineHolderText(*read), LineHolderText(holder));
  EXPECT_EQ(DescribeHolder(*read),
            "pid 4711, kova-line 1 show WELCOME.ANS, ssh 203.0.113.9 (alice)");
  // A later writer's fields and a line end inside a value change nothing of the rest.
  EXPECT_EQ(LineHolderText(ParseLineHolder("colour=blue\n" + LineHolderText(holder) + "junk\n")),
            LineHolderText(holder));
  holder.user = "ev\nil";
  EXPECT_EQ(ParseLineHolder(LineHolderText(holder)).user, "ev il");

  lock.Release();
  EXPECT_EQ(LineHeldBy(file_system, files, error), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(files.record));
}

}  // namespace
}  // namespace line
