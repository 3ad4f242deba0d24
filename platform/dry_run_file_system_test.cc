/*
 * Runs one sequence of changes through a DryRunFileSystem laid over real files in a temporary
 * folder, then compares two views. Reads through the dry run must show each change at once, while
 * direct reads of the disk must show the starting state. The steps build on each other: later
 * checks of names, sizes and removals rely on the earlier writes and renames.
 */
#include "platform/dry_run_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// A failure comes back as its message in angle brackets, so one string comparison can check either
// the bytes or the error.
std::string Read(FileSystem& files, const fs::path& path) {
  std::string bytes;
  std::error_code error = ReadWholeFile(files, path, bytes);
  return error ? "<" + error.message() + ">" : bytes;
}

void Write(File& file, std::int64_t at, std::string_view bytes) {
  ASSERT_FALSE(file.WriteAt(at, std::span<const char>(bytes.data(), bytes.size())));
}

// A program on the dry run sees its own changes as it made them, and the disk none of them.
TEST(DryRunFileSystemTest, TheProgramSeesItsChangesAndTheDiskStaysAsItWas) {
  ScopedTempDir dir;
  const fs::path kept = dir.path() / "kept.txt", emptied = dir.path() / "empty.txt",
                 made = dir.path() / "made.txt", gone = dir.path() / "gone.txt";
  WriteFile(kept, "disk bytes");
  WriteFile(emptied, "");
  WriteFile(gone, "to be removed");
  RealFileSystem disk;
  DryRunFileSystem dry(disk);
  std::error_code error;

  // Written over, made, appended to, removed, renamed: each seen as done.
  auto file = dry.Open(kept, {.access = Access::kReadWrite}, error);
  ASSERT_TRUE(file) << error.message();
  // Replaces four of the ten bytes; the tail " bytes" must survive. The handle is still open at
  // the read, so the change shows without a close or Sync.
  Write(*file, 0, "DISK");
  EXPECT_EQ(Read(dry, kept), "DISK bytes");
  auto fresh =
      dry.Open(made, {.access = Access::kWrite, .create = true, .must_be_new = true}, error);
  ASSERT_TRUE(fresh) << error.message();
  Write(*fresh, 0, "new");
  auto appended = dry.Open(made, {.access = Access::kWrite, .append = true}, error);
  ASSERT_TRUE(appended);
  // Offset 0 is ignored by an appending handle: 3 bytes plus 4 give the 7 that Measure reports
  // below.
  Write(*appended, 0, " end");
  EXPECT_EQ(Read(dry, made), "new end");
  EXPECT_FALSE(
      dry.Open(made, {.access = Access::kWrite, .create = true, .must_be_new = true}, error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(dry.Remove(emptied));
  EXPECT_EQ(Read(dry, emptied), "<No such file or directory>");
  EXPECT_FALSE(dry.Rename(gone, dir.path() / "moved.txt", true));
  EXPECT_EQ(Read(dry, dir.path() / "moved.txt"), "to be removed");
  // The rename took this name away, so nothing is left to remove.
  EXPECT_EQ(dry.Remove(gone), std::errc::no_such_file_or_directory);
  EXPECT_EQ(dry.Rename(made, kept, false), std::errc::file_exists);
  std::int64_t size = -1;
  EXPECT_FALSE(dry.Measure(made, size));
  EXPECT_EQ(size, 7);
  // Not made where the folder is missing, nor read where nothing is.
  EXPECT_FALSE(
      dry.Open(dir.path() / "no" / "file", {.access = Access::kWrite, .create = true}, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  std::vector<std::string> names;
  ASSERT_FALSE(dry.ListFolder(dir.path(), names));
  // ListFolder promises no order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kept.txt", "made.txt", "moved.txt"}));
  EXPECT_TRUE(dry.Written(kept));
  EXPECT_TRUE(dry.Written(made));
  EXPECT_FALSE(dry.Written(dir.path() / "other"));
  EXPECT_TRUE(dry.RemovedFromDisk(emptied));
  // Renaming a disk file away counts as removing its old name.
  EXPECT_TRUE(dry.RemovedFromDisk(gone));

  // The disk: as it was.
  EXPECT_EQ(ReadFile(kept), "disk bytes");
  EXPECT_TRUE(fs::exists(emptied));
  EXPECT_EQ(ReadFile(gone), "to be removed");
  EXPECT_FALSE(fs::exists(made));
  EXPECT_FALSE(fs::exists(dir.path() / "moved.txt"));
}

}  // namespace
}  // namespace platform
