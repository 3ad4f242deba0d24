/*
 * Walks one lock through its life in a single process: taken, refused to a second taker, released
 * and taken again, with Holder checked on the way.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/test_support.h"

namespace platform {
namespace {

TEST(FolderLockTest, OneHolderAtATimeAndItsProcessIsKnown) {
  testing_support::ScopedTempDir dir;
  std::error_code error;
  auto first = FolderLock::TryTake(dir.path(), error);
  ASSERT_TRUE(first.has_value()) << error.message();
  EXPECT_EQ(FolderLock::Holder(dir.path()), ::getpid());
  // Each call opens the folder anew, and a flock lock belongs to the open rather than to the
  // process, so even the same process is refused.
  EXPECT_FALSE(FolderLock::TryTake(dir.path(), error).has_value());
  EXPECT_FALSE(error) << "held is no error";
  first.reset();
  EXPECT_EQ(FolderLock::Holder(dir.path()), 0);
  EXPECT_TRUE(FolderLock::Take(dir.path(), error).has_value()) << error.message();
  EXPECT_FALSE(FolderLock::TryTake(dir.path() / "absent", error).has_value());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace platform
