/*
 * Checks the messages, the treatment of absent files and the rules for names already taken, on
 * real files in a temporary directory. Calls go through a wrapper around the real file system that
 * can be told to refuse opens or removals or to run out of space, which brings out errors that are
 * hard to cause otherwise. The first test runs a table of actions that must each throw an exact
 * message; the other two check results and what is left on the disk.
 */
#include "toolkit/host_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/faulty_file_system.h"
#include "tests/test_support.h"

namespace toolkit {
namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

// GoogleTest builds a new fixture for each test, so files and faults do not carry over from one
// test to the next. The order of the members matters: faulty_ is built from real_, and host_ keeps
// a reference to faulty_, so each must be declared after the one it uses.
class HostFilesTest : public testing::Test {
 protected:
  std::filesystem::path At(const std::string& name) const { return dir_.path() / name; }

  testing_support::ScopedTempDir dir_;
  platform::RealFileSystem real_;
  testing_support::FaultyFileSystem faulty_{real_};
  HostFiles host_{faulty_};
};

// What the operator reads for each refused operation: the operation, what the file is when the
// caller says so, the path and the system's reason, and nothing on the disk changed by it.
TEST_F(HostFilesTest, ARefusalNamesTheOperationWhatTheFileIsAndItsPath) {
  WriteFile(At("kept.txt"), "kept");
  // The link points at kept.txt, so a create that wrote through it would change that file and be
  // caught by the check that ends each round.
  std::filesystem::create_symlink(At("kept.txt"), At("link.bsy"));
  std::filesystem::create_directory(At("sub"));
  // The actions are stored here and run later, in table order and in one directory, so a file made
  // by one case is still there for those after it.
  struct Case {
    std::string operation;
    std::function<void()> act;
    std::string message;
  } cases[] = {
      {"list an absent folder", [&] { host_.List(At("nowhere"), "folder"); },
       "cannot list folder " + At("nowhere").string() + ": No such file or directory"},
      {"list without a noun", [&] { host_.List(At("nowhere")); },
       "cannot list " + At("nowhere").string() + ": No such file or directory"},
      {"remove, refused",
       [&] {
         // Set inside the action, so that the fault is in force for this case alone; the loop
         // lifts it afterwards.
         faulty_.DenyRemove("kept");
         host_.Remove(At("kept.txt"), "busy flag");
       },
       "cannot remove busy flag " + At("kept.txt").string() + ": Permission denied"},
      {"remove an absent file", [&] { host_.Remove(At("gone.txt")); },
       "cannot remove " + At("gone.txt").string() + ": No such file or directory"},
      {"open, refused",
       [&] {
         faulty_.DenyOpen("kept");
         host_.Open(At("kept.txt"), {});
       },
       "cannot open " + At("kept.txt").string() + ": Permission denied"},
      {"create where a file stands", [&] { host_.CreateNew(At("kept.txt"), "journal", false); },
       "cannot create journal " + At("kept.txt").string() +
           ": another file stands there; nothing was written"},
      {"create where a link stands", [&] { host_.CreateNew(At("link.bsy"), "busy flag", true); },
       "cannot create busy flag " + At("link.bsy").string() +
           ": a symbolic link stands there, not a regular file"},
      {"read where a link stands", [&] { host_.ReadIfThere(At("link.bsy")); },
       "cannot open " + At("link.bsy").string() + ": a symbolic link stands there, not a regular file"},
      {"rename an absent file", [&] { host_.Rename(At("gone.txt"), At("new.txt")); },
       "cannot rename " + At("gone.txt").string() + ": No such file or directory"},
      {"write on a full disk",
       [&] {
         HostFile file = host_.CreateNew(At("new.tmp"), "temporary file", false);
         // The file has to be made before space runs out. "three" is 5 bytes and only 2 are
         // allowed, so the write is what fails, and its message carries the noun that was given to
         // CreateNew.
         faulty_.FillDiskAfter(2);
         file.WriteAt(0, std::string("three"));
       },
       "cannot write temporary file " + At("new.tmp").string() + ": No space left on device"},
      {"sync a folder that is not there", [&] { host_.SyncFolder(At("nowhere")); },
       "cannot sync " + At("nowhere").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      c.act();
      // Records the failure without leaving the loop, so the faults are still lifted and the
      // remaining cases run.
      ADD_FAILURE() << c.operation << ": nothing thrown";
    } catch (const FileError& error) {
      // The whole text is compared, so a changed noun, path or space fails the case.
      EXPECT_EQ(error.what(), c.message) << c.operation;
    }
    // The faults must be gone before the next case. The refused open of kept.txt, for one, is
    // followed by a create on the same name that expects "another file stands there" and not
    // "Permission denied".
    faulty_.DenyOpen("");
    faulty_.DenyRemove("");
    faulty_.FillDiskAfter(-1);
    EXPECT_EQ(ReadFile(At("kept.txt")), "kept") << c.operation;
  }
}

TEST_F(HostFilesTest, AbsentIsAnAnswerWhereTheCallerAsksIfThere) {
  EXPECT_EQ(host_.ReadIfThere(At("gone.txt")), std::nullopt);
  EXPECT_EQ(host_.SizeIfThere(At("gone.txt")), std::nullopt);
  EXPECT_FALSE(host_.RemoveIfThere(At("gone.txt")));
  EXPECT_FALSE(host_.IsFile(At("gone.txt")));
  // Discard gives no result to check; the call shows that an absent file does not disturb it.
  host_.Discard(At("gone.txt"));

  WriteFile(At("there.txt"), "12345");
  EXPECT_EQ(host_.ReadIfThere(At("there.txt")), "12345");
  EXPECT_EQ(host_.SizeIfThere(At("there.txt")), 5);
  EXPECT_TRUE(host_.IsFile(At("there.txt")));
  std::filesystem::create_symlink(At("there.txt"), At("link.txt"));
  // The link leads to a regular file, yet the answer is false, because IsFile opens without
  // following links.
  EXPECT_FALSE(host_.IsFile(At("link.txt")));
  EXPECT_TRUE(host_.RemoveIfThere(At("there.txt")));
  EXPECT_FALSE(std::filesystem::exists(At("there.txt")));
}

// A file placed without replacing leaves the one in the way as it was; a stale file of a dead
// run of ours is made afresh.
TEST_F(HostFilesTest, PlacingWithoutReplacingAndMakingAfreshKeepWhatIsNotOurs) {
  WriteFile(At("flag.bsy"), "123\n");
  WriteFile(At("own.tmp"), "456\n");
  // With `replace` false the taken name comes back as a code, not as an exception, and both files
  // keep their contents.
  EXPECT_EQ(host_.TryRename(At("own.tmp"), At("flag.bsy"), false), std::errc::file_exists);
  EXPECT_EQ(ReadFile(At("flag.bsy")), "123\n");
  EXPECT_EQ(ReadFile(At("own.tmp")), "456\n");

  // own.tmp is still there from the refused rename, so this goes through the removal and the
  // second create.
  HostFile fresh = host_.CreateNew(At("own.tmp"), "busy flag", /*stale_ours=*/true);
  fresh.WriteAt(0, std::string("789\n"));
  fresh.Sync();
  // Reads through the handle that wrote, which works because CreateNew opens for both reading and
  // writing.
  EXPECT_EQ(fresh.ReadAll(), "789\n");
  host_.SyncFolder(dir_.path());
  // An error code converts to false when there is no error, so this expects the rename to succeed.
  // `fresh` is still open here, and its path() goes on giving the old name.
  EXPECT_FALSE(host_.TryRename(At("own.tmp"), At("placed.bsy"), false));
  EXPECT_EQ(ReadFile(At("placed.bsy")), "789\n");
  EXPECT_FALSE(std::filesystem::exists(At("own.tmp")));
}

}  // namespace
}  // namespace toolkit
