/*
 * Checks the mapping against real folders in a temporary directory. Each DosPaths gets its
 * variables from EnvironmentOf, which keeps the settings of the process out of the results.
 * Several tests run a table of DOS texts and expected host paths through one object, so later rows
 * also meet folders cached by earlier ones. Some tests depend on the process's current directory,
 * because relative paths and ChangeDirectory do.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace platform {
namespace {

using testing_support::ScopedCurrentDirectory;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

DosPaths::Environment EnvironmentOf(std::map<std::string, std::string> values) {
  // The map is captured by copy because the returned function outlives the argument.
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// A drive folder "c" holding the board in c/KOVA, and a second drive folder "d".
class DosPathsTest : public ::testing::Test {
 protected:
  // Names on disk mix cases (Net, File.TXT, main.cfg), so a lookup in another case has to return
  // the disk's spelling to pass.
  DosPathsTest() {
    WriteFile(drive_c() / "KOVA" / "main.cfg", "x");
    WriteFile(drive_c() / "KOVA" / "Net" / "net.1", "x");
    WriteFile(drive_c() / "Files" / "area.txt", "x");
    WriteFile(drive_d() / "Net" / "Sub" / "File.TXT", "x");
  }
  std::filesystem::path drive_c() const { return dir_.path() / "c"; }
  std::filesystem::path drive_d() const { return dir_.path() / "d"; }
  std::filesystem::path start() const { return drive_c() / "KOVA"; }

  ScopedTempDir dir_;
  RealFileSystem file_system_;
};

TEST_F(DosPathsTest, DriveVariablesMapDrivesAndEveryComponentIsFoundWithoutCase) {
  DosPaths paths(file_system_, start(), EnvironmentOf({{"KOVA_DRIVE_D", drive_d().string()}}));
  struct Case {
    std::string dos;
    std::filesystem::path host;
  };
  // The rows share one object, and folders_ is keyed by the exact folder text: "D:\NET\SUB" and
  // "d:\net\sub" each get an entry of their own. In D:\NoFolder\X.Txt the walk stops looking at
  // NoFolder, so both names keep their spelling.
  const Case cases[] = {
      {"D:\\NET\\SUB\\file.txt", drive_d() / "Net" / "Sub" / "File.TXT"},
      {"d:\\net\\sub\\FILE.TXT", drive_d() / "Net" / "Sub" / "File.TXT"},
      {"D:/Net/Sub/File.TXT", drive_d() / "Net" / "Sub" / "File.TXT"},
      {"D:\\NET\\newfile.TXT", drive_d() / "Net" / "newfile.TXT"},  // new: as spelled
      {"D:\\NoFolder\\X.Txt", drive_d() / "NoFolder" / "X.Txt"},
      {"D:\\NET\\\\SUB\\", drive_d() / "Net" / "Sub"},
      {"D:\\NET\\.\\SUB", drive_d() / "Net" / "Sub"},
      {"D:", drive_d()},
      {"D:\\", drive_d()},
  };
  for (const auto& c : cases) {
    auto mapped = paths.ToHost(c.dos);
    EXPECT_FALSE(mapped.error) << c.dos;
    EXPECT_EQ(mapped.path, c.host) << c.dos;
  }
}

TEST_F(DosPathsTest, MainDirectoryDriveIsInferredInsideAndOutsideIt) {
  DosPaths paths(file_system_, start(), EnvironmentOf({}));
  paths.SetMainDirectory("C:\\KOVA\\      ");  // a path field: blanks and a final backslash
  struct Case {
    std::string dos;
    std::filesystem::path host;
  };
  const Case cases[] = {
      {"C:\\KOVA\\MAIN.CFG", start() / "main.cfg"},
      {"c:\\kova\\net\\NET.1", start() / "Net" / "net.1"},
      {"C:\\KOVA", start()},
      {"C:\\FILES\\AREA.TXT", drive_c() / "Files" / "area.txt"},
      {"C:\\KOVAX\\y", drive_c() / "KOVAX" / "y"},  // the main folder is a whole component
      {"C:\\", drive_c()},
      {"\\KOVA\\main.cfg", start() / "main.cfg"},  // rooted: the main directory's drive
      {"\\FILES", drive_c() / "Files"},
  };
  for (const auto& c : cases) {
    auto mapped = paths.ToHost(c.dos);
    EXPECT_FALSE(mapped.error) << c.dos;
    EXPECT_EQ(mapped.path, c.host) << c.dos;
  }
}

// A board whose host folder has another name than its main directory ("board" for C:\KOVA):
// each path maps to the same host path fresh and after any other path was mapped first, so
// that what the folder cache holds never decides, for the main directory itself too.
TEST_F(DosPathsTest, APathMapsTheSameHoweverManyWereMappedBefore) {
  const std::filesystem::path board = drive_c() / "board";
  // The fixture's own c/KOVA stands beside this folder, so a wrongly mapped C:\KOVA would land in
  // an existing folder and only the compared path would show it.
  WriteFile(board / "main.cfg", "x");
  WriteFile(board / "Net" / "net.1", "x");
  // C:\OTHER and C:\KOVA share the folder text "C:", but the first maps to c/OTHER and the second
  // to c/board, so one kept entry could not serve both. The last text, with its doubled backslash,
  // has the folder text "C:\", which splits into the same empty list.
  const std::vector<std::string> dos = {
      "C:\\KOVA",      "C:\\KOVA\\",          "c:\\kova\\MAIN.CFG", "C:\\KOVA\\NET\\net.1",
      "C:\\KOVA\\NET", "C:\\FILES\\AREA.TXT", "C:\\OTHER",          "C:\\",
      "\\KOVA",        "\\FILES\\x",          "C:\\KOVAX\\y",       "C:\\\\KOVA"};
  auto mapped_after = [&](const std::vector<std::string>& before, const std::string& path) {
    // A new object for each call makes `before` the only thing that can have filled the cache.
    DosPaths paths(file_system_, board, EnvironmentOf({}));
    paths.SetMainDirectory("C:\\KOVA");
    for (const std::string& other : before) (void)paths.ToHost(other);
    return paths.ToHost(path).path;
  };
  // These fixed results anchor the loops below, whose expected values come from the mapping
  // itself.
  EXPECT_EQ(mapped_after({}, "C:\\KOVA"), board);
  EXPECT_EQ(mapped_after({}, "c:\\kova\\MAIN.CFG"), board / "main.cfg");
  EXPECT_EQ(mapped_after({}, "C:\\FILES\\AREA.TXT"), drive_c() / "Files" / "area.txt");
  const std::vector<std::string> reversed(dos.rbegin(), dos.rend());
  for (const std::string& path : dos) {
    const std::filesystem::path expected = mapped_after({}, path);
    for (const std::string& before : dos) {
      EXPECT_EQ(mapped_after({before}, path), expected) << path << " after " << before;
    }
    EXPECT_EQ(mapped_after(dos, path), expected) << path << " after all";
    EXPECT_EQ(mapped_after(reversed, path), expected) << path << " after all, reversed";
  }
}

TEST_F(DosPathsTest, DeeperMainDirectoryRemovesAsManyFolders) {
  std::filesystem::path deep = drive_c() / "BBS" / "KOVA";
  std::filesystem::create_directories(deep);
  struct Case {
    std::filesystem::path start;
    std::string main, dos;
    std::filesystem::path host;
  };
  const Case cases[] = {
      {deep, "C:\\BBS\\KOVA", "C:\\FILES\\area.txt", drive_c() / "Files" / "area.txt"},
      {deep, "C:\\BBS\\KOVA", "C:\\BBS\\x", drive_c() / "BBS" / "x"},
      {deep.string() + "/", "C:\\BBS\\KOVA", "C:\\FILES", drive_c() / "Files"},
      {start(), "C:\\", "C:\\MAIN.CFG", start() / "main.cfg"},  // main at the root
      {start(), "c:\\kova", "C:\\FILES", drive_c() / "Files"},
  };
  for (const auto& c : cases) {
    DosPaths paths(file_system_, c.start, EnvironmentOf({}));
    paths.SetMainDirectory(c.main);
    auto mapped = paths.ToHost(c.dos);
    EXPECT_FALSE(mapped.error) << c.start << " " << c.dos;
    EXPECT_EQ(mapped.path, c.host) << c.start << " " << c.dos;
  }
}

TEST_F(DosPathsTest, DriveVariableWinsOverTheInference) {
  DosPaths paths(file_system_, start(), EnvironmentOf({{"KOVA_DRIVE_C", drive_d().string()}}));
  paths.SetMainDirectory("C:\\KOVA");
  EXPECT_EQ(paths.ToHost("C:\\NET\\SUB").path, drive_d() / "Net" / "Sub");
}

TEST_F(DosPathsTest, RelativeDriveVariableStaysWhereTheRunStarted) {
  ScopedCurrentDirectory restore(start());
  // From c/KOVA, "../../d" climbs over KOVA and c and goes down into d.
  DosPaths paths(file_system_, start(), EnvironmentOf({{"KOVA_DRIVE_D", "../../d"}}));
  EXPECT_FALSE(paths.ChangeDirectory("D:\\NET"));
  // The mapped text still contains "../..", so the folders themselves are compared and not their
  // texts.
  EXPECT_TRUE(
      std::filesystem::equivalent(paths.ToHost("D:\\NET\\SUB").path, drive_d() / "Net" / "Sub"));
}

TEST_F(DosPathsTest, UnmappedDriveNamesTheVariableToSet) {
  DosPaths paths(file_system_, start(), EnvironmentOf({}));
  auto mapped = paths.ToHost("E:\\DATA\\x.dat");
  EXPECT_NE(mapped.error.message().find("KOVA_DRIVE_E"), std::string::npos)
      << mapped.error.message();
  EXPECT_NE(mapped.error.message().find("E:"), std::string::npos) << mapped.error.message();
  // It is an error code like any other refusal: the caller words it, or tests it as
  // "no such device" (the drive is not there).
  EXPECT_EQ(mapped.error, std::errc::no_such_device);
  EXPECT_EQ(paths.ChangeDirectory("E:\\DATA"), std::errc::no_such_device);
  // Without a main directory even drive C must be named.
  EXPECT_NE(paths.ToHost("c:\\KOVA").error.message().find("KOVA_DRIVE_C"), std::string::npos);
  // Naming the main directory later on the same object makes C known and leaves E unmapped. x does
  // not exist, yet C:\x gives no error.
  paths.SetMainDirectory("C:\\KOVA");
  EXPECT_NE(paths.ToHost("e:\\x").error.message().find("KOVA_DRIVE_E"), std::string::npos);
  EXPECT_FALSE(paths.ToHost("C:\\x").error);
}

TEST_F(DosPathsTest, RelativeDotDotAndHostPaths) {
  ScopedCurrentDirectory in(start());
  DosPaths paths(file_system_, start(), EnvironmentOf({}));
  struct Case {
    std::string dos;
    std::filesystem::path host;
  };
  // Relative rows expect relative results, since Map starts them from an empty base, and an empty
  // text ends as ".". A ".." is not folded away, so NET\..\MAIN.CFG keeps Net/.. in front of
  // main.cfg.
  const Case cases[] = {
      {"NET\\NET.1", "Net/net.1"},
      {"MAIN.CFG", "main.cfg"},
      {".\\main.cfg", "main.cfg"},
      {"..\\FILES\\AREA.TXT", "../Files/area.txt"},
      {"NET\\..\\MAIN.CFG", "Net/../main.cfg"},
      {"", "."},
      {start().string() + "/NET/NET.1", start() / "Net" / "net.1"},  // a host path
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto mapped = paths.ToHost(c.dos);
    EXPECT_FALSE(mapped.error) << c.dos;
    EXPECT_EQ(mapped.path, c.host) << c.dos;
  }
}

TEST_F(DosPathsTest, ExactSpellingWinsAndBytesAbove127AreNotFolded) {
  WriteFile(start() / "a.txt", "lower");
  WriteFile(start() / "A.TXT", "upper");
  // 0xE4 and 0xC4 differ by 32, just as 'a' and 'A' do, but lie outside the range that UpperAscii
  // folds; only the extension may match in another case.
  WriteFile(start() / "\xe4.txt", "x");
  DosPaths paths(file_system_, start(), EnvironmentOf({}));
  paths.SetMainDirectory("C:\\KOVA");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\a.txt").path, start() / "a.txt");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\A.TXT").path, start() / "A.TXT");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\\xe4.TXT").path, start() / "\xe4.txt");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\\xc4.txt").path, start() / "\xc4.txt");  // not the same
}

TEST_F(DosPathsTest, FileCreatedAfterALookupIsFound) {
  DosPaths paths(file_system_, start(), EnvironmentOf({}));
  paths.SetMainDirectory("C:\\KOVA");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\LATER.TXT").path, start() / "LATER.TXT");
  // The file is written without NoteCreated, so the lookup has to notice the change by itself. The
  // first call has put C:\KOVA into folders_, and the later calls take the short way, with the
  // last name still looked up each time.
  WriteFile(start() / "later.txt", "x");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\LATER.TXT").path, start() / "later.txt");
  std::filesystem::remove(start() / "later.txt");
  EXPECT_EQ(paths.ToHost("C:\\KOVA\\LATER.TXT").path, start() / "LATER.TXT");
}

TEST_F(DosPathsTest, ChangeDirectoryUsesTheMappedPath) {
  ScopedCurrentDirectory restore(dir_.path());
  DosPaths paths(file_system_, start(), EnvironmentOf({{"KOVA_DRIVE_D", drive_d().string()}}));
  paths.SetMainDirectory("C:\\KOVA");
  EXPECT_FALSE(paths.ChangeDirectory("d:\\net\\sub"));
  EXPECT_EQ(std::filesystem::current_path(), drive_d() / "Net" / "Sub");
  // From d/Net/Sub the three ".." lead to the temporary directory, where C, KOVA and NET are found
  // as c, KOVA and Net.
  EXPECT_FALSE(paths.ChangeDirectory("..\\..\\..\\C\\KOVA\\NET"));  // relative to the new place
  EXPECT_EQ(std::filesystem::current_path(), start() / "Net");
  // NOWHERE maps without an error and fails only in chdir, which leaves the current directory as
  // it was.
  EXPECT_EQ(paths.ChangeDirectory("C:\\KOVA\\NOWHERE"), std::errc::no_such_file_or_directory);
  EXPECT_EQ(std::filesystem::current_path(), start() / "Net");
  EXPECT_EQ(paths.ChangeDirectory("Q:\\"), std::errc::no_such_device);
  EXPECT_NE(paths.ToHost("Q:\\").error.message().find("KOVA_DRIVE_Q"), std::string::npos);
  EXPECT_EQ(paths.ChangeDirectory("C:\\KOVA\\MAIN.CFG"), std::errc::not_a_directory);
  EXPECT_EQ(std::filesystem::current_path(), start() / "Net");
}

TEST(PathComponents, SplitsAtBothSlashesAndDropsEmptyParts) {
  EXPECT_EQ(PathComponents("\\A//B\\"), (std::vector<std::string>{"A", "B"}));
  // A drive text comes out as an ordinary component, which is why Map cuts off the first two
  // characters before it splits.
  EXPECT_EQ(PathComponents("C:\\KOVA\\net.1"), (std::vector<std::string>{"C:", "KOVA", "net.1"}));
  EXPECT_TRUE(PathComponents("\\\\").empty());
}

}  // namespace
}  // namespace platform
