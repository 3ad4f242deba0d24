#include "platform/directory_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace platform
