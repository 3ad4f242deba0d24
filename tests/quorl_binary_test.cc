// The real quorl program on a copy of the sample board.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;

struct Ran {
  int status;
  std::string out;
};

// Runs a shell command line and takes its standard output.
Ran RunCommand(const std::string& command) {
  Ran ran{-1, ""};
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) ran.out.append(buffer, n);
  int status = ::pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

class QuorlBinaryTest : public ::testing::Test {
 protected:
  QuorlBinaryTest() {
    std::filesystem::copy(std::filesystem::path(KOVA_SOURCE_DIR) / "examples" / "board", main(),
                          std::filesystem::copy_options::recursive);
  }
  std::filesystem::path main() const { return dir_.path() / "KOVA"; }
  std::string Quorl(const std::string& arguments) const {
    return "cd '" + main().string() + "' && KOVA_DRIVE_C='" + dir_.path().string() + "' '" +
           KOVA_BIN_DIR + "/quorl' " + arguments;
  }
  ScopedTempDir dir_;
};

TEST_F(QuorlBinaryTest, SampleBoardGivesTheExpectedReport) {
  Ran ran = RunCommand(Quorl("NETWORKID=1"));
  ASSERT_EQ(ran.status, 0);
  EXPECT_EQ(ReadFile(main() / "NET" / "ONE" / "quorl.txt"),
            ReadFile(std::filesystem::path(KOVA_SOURCE_DIR) / "examples" / "expected" /
                     "quorl-network1.txt"));
  // Piped, the progress comes as plain lines, each once.
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
  EXPECT_NE(ran.out.find("\n    Pass 1 of 3    100%\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("  0%"), std::string::npos) << ran.out;
}

TEST_F(QuorlBinaryTest, FatalMessagesGoToStandardErrorWithStatus1) {
  Ran ran = RunCommand(Quorl("2>&1 >/dev/null"));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "*** Fatal Error - NETWORKID= statement missing ***\n");
  ran = RunCommand(Quorl("NETWORKID=3 2>&1 >/dev/null"));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "*** Fatal Error - SUBSLIST.NET is missing ***\n");
}

TEST_F(QuorlBinaryTest, VersionAnswersWithoutTouchingTheBoard) {
  std::filesystem::remove(main() / "syspaths.cfg");
  Ran ran = RunCommand(Quorl("--version"));
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "KOVA Message & File Area Subscription 5.60.01 (4th February 1993)\n"
            "Copyright (c) 2026 the KOVA board utilities developers.\n"
            "MIT License: free to use, copy, change and share, with no warranty.\n");
  EXPECT_FALSE(std::filesystem::exists(main() / "syspaths.cfg"));
}

}  // namespace
