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
  // A miss within a clock tick of another program's change reads the listing again: let the
  // tick pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  DirectoryCache cache;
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

}  // namespace
}  // namespace platform
