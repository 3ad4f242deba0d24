/*
 * Checks the write budget and the open denial of FaultyFileSystem over the real file system in a
 * temporary directory.
 */
#include "tests/faulty_file_system.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace testing_support {
namespace {

using platform::Access;
using platform::RealFileSystem;

TEST(FaultyFileSystem, FillsTheDiskAndDeniesNamedFiles) {
  ScopedTempDir dir;
  RealFileSystem real;
  FaultyFileSystem faulty(real);
  std::error_code error;
  auto file = faulty.Open(dir.path() / "out",
                          {.access = Access::kWrite, .create = true, .truncate = true}, error);
  ASSERT_NE(file, nullptr);
  // Set after the open, the limit still binds this file, since the budget lives in the file
  // system: 5 at first, 2 after "abc", 0 after "de".
  faulty.FillDiskAfter(5);
  EXPECT_FALSE(file->WriteAt(0, std::string_view("abc")));
  EXPECT_EQ(file->WriteAt(3, std::string_view("def")), std::errc::no_space_on_device);
  EXPECT_FALSE(file->WriteAt(3, std::string_view("de")));  // what still fits goes in
  EXPECT_EQ(file->WriteAt(5, std::string_view("f")), std::errc::no_space_on_device);
  EXPECT_EQ(ReadFile(dir.path() / "out"), "abcde");

  faulty.DenyOpen("secret");
  WriteFile(dir.path() / "my.secret", "x");
  EXPECT_EQ(faulty.Open(dir.path() / "my.secret", {}, error), nullptr);
  EXPECT_EQ(error, std::errc::permission_denied);
  EXPECT_NE(faulty.Open(dir.path() / "out", {}, error), nullptr);
  // The denial is checked in Open alone, so the same file can still be removed.
  EXPECT_FALSE(faulty.Remove(dir.path() / "my.secret"));
}

}  // namespace
}  // namespace testing_support
