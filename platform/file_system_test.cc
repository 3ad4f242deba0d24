/*
 * Runs RealFileSystem against a temporary folder and checks the results both through File handles
 * and by reading the paths separately. Calls report through std::error_code, where a false value
 * means success, so EXPECT_FALSE around a call asserts that it worked. A refused open gives a null
 * handle and fills the caller's error. Resetting a handle closes the file and lets an exclusive
 * lock go, and some tests depend on when that happens.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tests/test_support.h"

namespace platform {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// Reads at most 256 bytes from offset 0, enough for the short files used here. The string is built
// from the count read, so zero bytes inside the data are kept.
std::string ReadAll(File& file) {
  std::array<char, 256> buffer{};
  std::size_t got = 0;
  EXPECT_FALSE(file.ReadAt(0, buffer, got));
  return std::string(buffer.data(), got);
}

TEST(RealFileSystem, OpensCreatesTruncatesAndRefuses) {
  ScopedTempDir dir;
  RealFileSystem files;
  std::error_code error;
  auto absent = files.Open(dir.path() / "absent", {.access = Access::kRead}, error);
  EXPECT_EQ(absent, nullptr);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);

  auto made =
      files.Open(dir.path() / "made", {.access = Access::kReadWrite, .create = true}, error);
  ASSERT_NE(made, nullptr);
  // Writing past the end of an empty file leaves a gap that reads as zeros: offset 3 plus 3 bytes
  // gives size 6.
  EXPECT_FALSE(made->WriteAt(3, std::string_view("xyz")));
  std::int64_t size = 0;
  EXPECT_FALSE(made->Size(size));
  EXPECT_EQ(size, 6);
  // The length is given because a string built from the bare literal would end at its first zero
  // byte.
  EXPECT_EQ(ReadAll(*made), std::string("\0\0\0xyz", 6));
  made.reset();

  auto emptied = files.Open(dir.path() / "made",
                            {.access = Access::kWrite, .create = true, .truncate = true}, error);
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(ReadFile(dir.path() / "made"), "");

  auto folder = files.Open(dir.path(), {.access = Access::kRead}, error);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(error, std::errc::is_a_directory);

  EXPECT_FALSE(files.Remove(dir.path() / "made"));
  EXPECT_EQ(files.Remove(dir.path() / "made"), std::errc::no_such_file_or_directory);
}

TEST(RealFileSystem, SharedOpensCoexistAndAnExclusiveOneKeepsOthersOut) {
  ScopedTempDir dir;
  RealFileSystem files;
  std::error_code error;
  std::filesystem::path trace = dir.path() / "QUORL230.LOG";
  auto first = files.Open(
      trace, {.access = Access::kWrite, .create = true, .truncate = true, .exclusive = true},
      error);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->WriteAt(0, std::string_view("File=x\r\n")));

  // A second program taking the same trace is refused, and does not empty the first one's.
  auto second = files.Open(
      trace, {.access = Access::kWrite, .create = true, .truncate = true, .exclusive = true},
      error);
  // The refused open asked for truncation too, so emptying has to wait until the lock is held.
  // Truncating as part of the open would wipe the first holder's data before the refusal.
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(error);
  EXPECT_EQ(ReadFile(trace), "File=x\r\n");

  // Neither open asks for exclusive use, so both handles live at once and see the same bytes: "DA"
  // written over the start of "data" reads back as "DAta".
  WriteFile(dir.path() / "shared", "data");
  auto a = files.Open(dir.path() / "shared", {.access = Access::kReadWrite}, error);
  auto b = files.Open(dir.path() / "shared", {.access = Access::kRead}, error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->WriteAt(0, std::string_view("DA")));
  EXPECT_EQ(ReadAll(*b), "DAta");
}

// Two runs writing the same copy: the first moves its finished copy over the target and lets
// its lock go just after the second opened the copy's name and before the second locks it.
// The second must lock and empty a fresh copy, never the finished target.
class RenamedBeforeTheLock : public RealFileSystem {
 public:
  RenamedBeforeTheLock(std::filesystem::path copy, std::filesystem::path target,
                       std::unique_ptr<File> first_run)
      : copy_(std::move(copy)), target_(std::move(target)), first_run_(std::move(first_run)) {}

 protected:
  // Acts once: after the reset first_run_ is null, so a second pass through Open goes undisturbed.
  // The rename comes before the reset because the finished copy must have left its old name by the
  // time its lock is free.
  void BetweenOpenAndLock(const std::filesystem::path& path) override {
    if (!first_run_ || path != copy_) return;
    std::filesystem::rename(copy_, target_);
    first_run_.reset();
  }

 private:
  std::filesystem::path copy_, target_;
  std::unique_ptr<File> first_run_;
};

TEST(RealFileSystem, AnExclusiveOpenLocksWhatTheNameHoldsWhenItIsLocked) {
  ScopedTempDir dir;
  const std::filesystem::path copy = dir.path() / "PACKET.tmp", target = dir.path() / "PACKET";
  const OpenOptions writing{
      .access = Access::kReadWrite, .create = true, .truncate = true, .exclusive = true};
  std::error_code error;
  RealFileSystem plain;
  auto first = plain.Open(copy, writing, error);
  ASSERT_NE(first, nullptr) << error.message();
  EXPECT_FALSE(first->WriteAt(0, std::string_view("finished packet")));
  RenamedBeforeTheLock files(copy, target, std::move(first));
  // By the time this open gets its lock, the file it opened has become the target. Truncating it
  // then would leave PACKET empty, so Open has to find that the name no longer leads to what it
  // locked and open the name again.
  auto second = files.Open(copy, writing, error);
  ASSERT_NE(second, nullptr) << error.message();
  EXPECT_EQ(ReadFile(target), "finished packet");
  EXPECT_FALSE(second->WriteAt(0, std::string_view("second")));
  EXPECT_EQ(ReadFile(copy), "second");
  EXPECT_EQ(ReadFile(target), "finished packet");
}

TEST(RealFileSystem, NewFilesRenamesAndFolders) {
  ScopedTempDir dir;
  RealFileSystem files;
  std::error_code error;
  OpenOptions only_new{.access = Access::kWrite, .create = true, .must_be_new = true};
  EXPECT_NE(files.Open(dir.path() / "flag", only_new, error), nullptr);
  EXPECT_EQ(files.Open(dir.path() / "flag", only_new, error), nullptr);
  EXPECT_EQ(error, std::errc::file_exists);

  WriteFile(dir.path() / "new", "new");
  WriteFile(dir.path() / "old", "old");
  // The last argument says whether an existing target may be replaced. The refused rename leaves
  // both files in place, which the allowed one below relies on.
  EXPECT_EQ(files.Rename(dir.path() / "new", dir.path() / "old", false), std::errc::file_exists);
  EXPECT_EQ(ReadFile(dir.path() / "old"), "old");
  EXPECT_FALSE(files.Rename(dir.path() / "new", dir.path() / "old", true));
  EXPECT_EQ(ReadFile(dir.path() / "old"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));

  EXPECT_FALSE(files.CreateFolder(dir.path() / "sub"));
  // A folder that already stands counts as success, while a plain file of that name gives
  // file_exists. Missing parents are not made.
  EXPECT_FALSE(files.CreateFolder(dir.path() / "sub"));
  EXPECT_EQ(files.CreateFolder(dir.path() / "old"), std::errc::file_exists);
  EXPECT_EQ(files.CreateFolder(dir.path() / "no" / "sub"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(files.SyncFolder(dir.path() / "sub"));

  std::vector<std::string> names;
  EXPECT_FALSE(files.ListFolder(dir.path(), names));
  // The test does not count on any listing order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"flag", "old", "sub"}));
  EXPECT_EQ(files.ListFolder(dir.path() / "absent", names), std::errc::no_such_file_or_directory);
}

// A file made without a name is seen by nobody until it is whole and named; it never takes a
// name where anything stands, a link included, and what stands there is left as it was.
TEST(RealFileSystem, AnUnnamedFileAppearsWholeUnderANameThatWasFree) {
  ScopedTempDir dir;
  RealFileSystem files;
  std::error_code error;
  // With this option the path given to Open is the folder that will hold the file, not a name for
  // it.
  const OpenOptions unnamed{.access = Access::kReadWrite, .unnamed = true};
  WriteFile(dir.path() / "taken", "someone else's");
  WriteFile(dir.path() / "victim", "the operator's own");
  std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "link");
  // Its target does not exist, so an existence check that follows links would wrongly call this
  // name free.
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

  auto file = files.Open(dir.path(), unnamed, error);
  ASSERT_NE(file, nullptr) << error.message();
  EXPECT_FALSE(file->WriteAt(0, std::string_view("whole")));
  std::vector<std::string> names;
  EXPECT_FALSE(files.ListFolder(dir.path(), names));
  // The four are taken, victim, link and dangling; the open file is not listed although it already
  // holds data.
  EXPECT_EQ(names.size(), 4u);
  for (const char* name : {"taken", "link", "dangling"}) {
    EXPECT_EQ(file->Name(dir.path() / name), std::errc::file_exists) << name;
  }
  EXPECT_EQ(ReadFile(dir.path() / "taken"), "someone else's");
  EXPECT_EQ(ReadFile(dir.path() / "victim"), "the operator's own");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling"));
  // The failed attempts leave the file open and unnamed, so the next line can still name it.
  EXPECT_EQ(file->Name(dir.path() / "no" / "message"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(file->Name(dir.path() / "message"));
  file.reset();
  EXPECT_EQ(ReadFile(dir.path() / "message"), "whole");

  // Let go without a name, it leaves nothing.
  EXPECT_NE(files.Open(dir.path(), unnamed, error), nullptr);
  names.clear();
  EXPECT_FALSE(files.ListFolder(dir.path(), names));
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(files.Open(dir.path() / "absent", unnamed, error), nullptr);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// A name where a board file belongs that is no file must never hold the program: the open
// returns at once, refused with what the name is.
TEST(RealFileSystem, RefusesWhatIsNotARegularFileWithoutWaiting) {
  ScopedTempDir dir;
  // Opening a FIFO for reading normally waits for a writer, and opening it for writing waits for a
  // reader, so a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0666), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = (dir.path() / "socket").string();
  // sun_path is a fixed array. Strictly less leaves room for the closing zero, which the copy
  // below takes along through the + 1.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::filesystem::path path;
    std::error_code reason;
  };
  const Case cases[] = {
      {dir.path() / "fifo", NotAFile::kFifo},
      {dir.path() / "socket", NotAFile::kSocket},
      {"/dev/null", NotAFile::kDevice},
      {dir.path(), std::make_error_code(std::errc::is_a_directory)},
  };
  RealFileSystem files;
  for (const auto& c : cases) {
    for (Access access : {Access::kRead, Access::kWrite, Access::kReadWrite}) {
      std::error_code error;
      auto file = files.Open(c.path, {.access = access, .create = true}, error);
      EXPECT_EQ(file, nullptr) << c.path << " access " << int(access);
      EXPECT_EQ(error, c.reason) << c.path << " access " << int(access) << ": " << error.message();
    }
  }
  EXPECT_EQ(std::error_code(NotAFile::kFifo).message(),
            "it is a FIFO (named pipe), not a regular file");
  ::close(listener);
}

}  // namespace
}  // namespace platform
