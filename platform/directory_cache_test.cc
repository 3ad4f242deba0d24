#include "platform/directory_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace platform {
namespace {

using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// A program that makes file after file in one folder and looks each new name up first (the
// Fido export) reads the folder's listing once, not once per file: its own creates move the
// folder's change time, and that alone is no reason to read it again.
TEST(DirectoryCache, OwnCreatesAndRemovesDoNotReadTheListingAgain) {
  ScopedTempDir dir;
  std::string folder = dir.path().string();
  WriteFile(dir.path() / "Existing.TXT", "x");
  std::filesystem::create_directory(dir.path() / "other");
  // A miss within a clock tick of another program's change reads the listing again: let the
  // tick pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  RealFileSystem file_system;
  DirectoryCache cache(file_system);
  // A change noted while only another folder's listing was held is no reason to pass over the
  // ones noted after this folder's listing was read.
  EXPECT_EQ(cache.FindNoCase((dir.path() / "other").string(), "none.txt"), std::nullopt);
  cache.NoteChange(folder, "Existing.TXT", true);
  EXPECT_EQ(cache.FindNoCase(folder, "existing.txt"), "Existing.TXT");
  std::size_t first = cache.ListingsRead();
  for (int n = 1; n <= 50; ++n) {
    std::string name = std::to_string(n) + ".MSG";
    EXPECT_EQ(cache.FindNoCase(folder, std::to_string(n) + ".msg"), std::nullopt) << name;
    WriteFile(dir.path() / name, "message");
    cache.NoteChange(folder, name, true);
    EXPECT_EQ(cache.FindNoCase(folder, std::to_string(n) + ".msg"), name) << name;
  }
  std::filesystem::remove(dir.path() / "Existing.TXT");
  cache.NoteChange(folder, "Existing.TXT", false);
  EXPECT_EQ(cache.FindNoCase(folder, "existing.txt"), std::nullopt);
  EXPECT_EQ(cache.ListingsRead(), first);
}

// Listings are read through the file system the programs are given, one read a folder, so a
// folder that cannot be listed there is one whose names are not found.
class ListingFileSystem : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::error_code ListFolder(const std::filesystem::path& path,
                             std::vector<std::string>& names) override {
    ++listings;
    if (refuse) return std::make_error_code(std::errc::permission_denied);
    return target_.ListFolder(path, names);
  }
  int listings = 0;
  bool refuse = false;
};

TEST(DirectoryCache, ReadsEachListingThroughTheFileSystemOnce) {
  ScopedTempDir dir;
  WriteFile(dir.path() / "One" / "Net.1", "x");
  WriteFile(dir.path() / "Two" / "Net.2", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  RealFileSystem real;
  for (bool refuse : {false, true}) {
    ListingFileSystem file_system(real);
    file_system.refuse = refuse;
    DirectoryCache cache(file_system);
    for (int round = 0; round < 3; ++round) {
      auto one = cache.FindNoCase((dir.path() / "One").string(), "NET.1");
      auto two = cache.FindNoCase((dir.path() / "Two").string(), "net.2");
      EXPECT_EQ(one, refuse ? std::nullopt : std::optional<std::string>("Net.1"));
      EXPECT_EQ(two, refuse ? std::nullopt : std::optional<std::string>("Net.2"));
      EXPECT_EQ(cache.FindNoCase((dir.path() / "One").string(), "absent"), std::nullopt);
    }
    EXPECT_EQ(file_system.listings, 2) << "refused: " << refuse;
  }
}

// A scan's names are answered absent only where the folder's listing, as it stands when the
// scan starts, holds the name in no case: a folder with many of the names is listed for them,
// one with few only when its listing is at hand already; a folder that cannot be listed or
// that changed within a tick of its listing answers nothing absent.
TEST(DirectoryCache, ListedAbsentAnswersOnlyFromAWholeListingOfNow) {
  ScopedTempDir dir;
  const std::string many = (dir.path() / "Many").string();
  const std::string few = (dir.path() / "Few").string();
  WriteFile(dir.path() / "Many" / "There.NET", "x");
  WriteFile(dir.path() / "Few" / "Here.NET", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  RealFileSystem real;
  // The names in Many: enough to be worth its listing.
  std::vector<std::string> paths, expected;
  const char* in_many[] = {"There.NET", "THERE.NET", "there.net", "absent.net", "ABSENT.NET"};
  for (int round = 0; round < 4; ++round) {
    for (const char* name : in_many) {
      paths.push_back(many + "/" + name);
      expected.push_back(name[0] == 'a' || name[0] == 'A' ? "absent" : "-");
    }
  }
  paths.push_back(few + "/here.net");
  paths.push_back(few + "/gone.net");
  paths.push_back((dir.path() / "Missing" / "a.net").string());
  paths.push_back(many + "/");
  auto answers = [&](const std::vector<bool>& absent) {
    std::string text;
    for (std::size_t i = 0; i < absent.size(); ++i) {
      text += paths[i].substr(dir.path().string().size()) + (absent[i] ? " absent\n" : " -\n");
    }
    return text;
  };
  auto wanted = [&](bool few_listed) {
    std::string text;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      text += paths[i].substr(dir.path().string().size()) + " " + expected[i] + "\n";
    }
    return text + "/Few/here.net -\n/Few/gone.net " + (few_listed ? "absent" : "-") +
           "\n/Missing/a.net -\n/Many/ -\n";
  };
  {
    ListingFileSystem file_system(real);
    DirectoryCache cache(file_system);
    EXPECT_EQ(answers(cache.ListedAbsent(paths)), wanted(false));
    EXPECT_EQ(file_system.listings, 1);  // Many only
    EXPECT_EQ(cache.FindNoCase(few, "HERE.NET"), "Here.NET");
    EXPECT_EQ(answers(cache.ListedAbsent(paths)), wanted(true));
    EXPECT_EQ(file_system.listings, 2);
    // Another program's new file moves the folder's change time: its listing is read again,
    // and in the same tick it is not trusted to hold every name.
    WriteFile(dir.path() / "Many" / "Absent.Net", "x");
    std::vector<bool> after = cache.ListedAbsent(paths);
    EXPECT_EQ(std::count(after.begin(), after.end(), true), 1) << answers(after);  // gone.net
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    after = cache.ListedAbsent(paths);
    EXPECT_EQ(std::count(after.begin(), after.end(), true), 1) << answers(after);
  }
  {
    ListingFileSystem file_system(real);
    file_system.refuse = true;
    DirectoryCache cache(file_system);
    std::vector<bool> refused = cache.ListedAbsent(paths);
    EXPECT_EQ(std::count(refused.begin(), refused.end(), true), 0) << answers(refused);
  }
}

}  // namespace
}  // namespace platform
