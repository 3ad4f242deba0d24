// quorl for an operator's tools, through the real program on copies of the sample board: the
// bounded wait for a held network, the check that writes nothing, the report as JSON and what
// changed since the previous run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_lock.h"
#include "tests/test_support.h"
#include "toolkit/exit_status.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

const fs::path kSource(KOVA_SOURCE_DIR);

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct Ran {
  int status = -1;
  std::string out, errors;
};

class QuorlToolsTest : public ::testing::Test {
 protected:
  QuorlToolsTest() {
    fs::copy(kSource / "examples" / "board", main(), fs::copy_options::recursive);
  }
  fs::path main() const { return dir_.path() / "KOVA"; }
  fs::path network() const { return main() / "NET" / "ONE"; }
  fs::path Report() const { return network() / "quorl.txt"; }
  fs::path Json() const { return network() / "quorl.json"; }
  // The real program in the board's main directory; it is ended after a minute at most.
  Ran Quorl(const std::vector<std::string>& arguments, const std::string& extra_environment = "",
            const std::string& input = "") const {
    std::string command = "cd " + Quoted(main().string()) + " && KOVA_DRIVE_C=" +
                          Quoted(dir_.path().string()) + " " + extra_environment +
                          " timeout -s KILL 60 " + Quoted(std::string(KOVA_BIN_DIR) + "/quorl");
    for (const auto& argument : arguments) command += " " + Quoted(argument);
    fs::path out = dir_.path() / "out", errors = dir_.path() / "errors";
    command += " >" + Quoted(out.string()) + " 2>" + Quoted(errors.string()) + input;
    int status = std::system(command.c_str());
    Ran ran;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.out = ReadFile(out);
    ran.errors = ReadFile(errors);
    fs::remove(out);
    fs::remove(errors);
    return ran;
  }
  ScopedTempDir dir_;
};

// Held by another run: --no-wait gives up at once and --wait after that long, each with
// status 5, the holder named and the board as it was; without either the run waits.
TEST_F(QuorlToolsTest, AHeldNetworkIsWaitedForAsLongAsAsked) {
  ASSERT_EQ(Quorl({"-q", "NETWORKID=1"}).status, 0);
  const std::string report = ReadFile(Report()), json = ReadFile(Json());
  std::error_code error;
  std::optional<platform::FolderLock> held = platform::FolderLock::TryTake(network(), error);
  ASSERT_TRUE(held) << error.message();
  const std::string holder = "quorl: the report run of process " + std::to_string(::getpid()) +
                             " holds C:\\KOVA\\NET\\ONE";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
    double least_seconds;
  } kCases[] = {
      {{"--no-wait", "NETWORKID=1"}, holder + " (--no-wait)\n", 0},
      {{"-q", "--wait", "1", "NETWORKID=1"}, holder + "; gave up after 1 second\n", 1},
      {{"--wait=2", "NETWORKID=1"}, holder + "; gave up after 2 seconds\n", 2},
  };
  for (const auto& c : kCases) {
    auto started = std::chrono::steady_clock::now();
    Ran ran = Quorl(c.arguments);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(ran.status, toolkit::kExitBusy) << c.arguments[0] << ran.errors;
    EXPECT_EQ(ran.errors, c.message) << c.arguments[0];
    EXPECT_GE(took.count(), c.least_seconds) << c.arguments[0];
    EXPECT_EQ(ReadFile(Report()), report) << c.arguments[0];
    EXPECT_EQ(ReadFile(Json()), json) << c.arguments[0];
    // Giving up is no fault of the board: no trace is left to look into.
    for (const auto& entry : fs::directory_iterator(main())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("QUORL")) << entry.path();
    }
  }
  // Let go while a run waits: it goes on and writes its report.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    held.reset();
  });
  Ran waited = Quorl({"--wait", "30", "NETWORKID=1"});
  release.join();
  EXPECT_EQ(waited.status, 0) << waited.errors;
  EXPECT_NE(waited.out.find("Waiting for the report run of process " + std::to_string(::getpid())),
            std::string::npos)
      << waited.out;
}

TEST_F(QuorlToolsTest, WrongWaitsAreUsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } kCases[] = {
      {{"--wait", "NETWORKID=1"}, "quorl: --wait \"NETWORKID=1\" is not a number of seconds"},
      {{"NETWORKID=1", "--wait"}, "quorl: --wait needs a number of seconds"},
      {{"--wait", "-1", "NETWORKID=1"}, "quorl: --wait \"-1\" is not"},
      {{"--wait=1.5", "NETWORKID=1"}, "quorl: --wait \"1.5\" is not"},
      {{"--wait", "100000", "NETWORKID=1"}, "quorl: --wait \"100000\" is not"},
      {{"--wait", "1", "--no-wait", "NETWORKID=1"}, "quorl: --no-wait: the wait is given twice"},
      {{"--check", "--no-wait", "NETWORKID=1"}, "quorl: --check writes nothing"},
      {{"--check", "--changes", "NETWORKID=1"}, "quorl: --check writes nothing"},
  };
  for (const auto& c : kCases) {
    Ran ran = Quorl(c.arguments);
    EXPECT_EQ(ran.status, toolkit::kExitUsage) << c.message;
    EXPECT_EQ(ran.errors.rfind(c.message, 0), 0u) << ran.errors;
    EXPECT_NE(ran.errors.find("Try 'quorl --help'."), std::string::npos) << ran.errors;
  }
  EXPECT_FALSE(fs::exists(Report()));
}

}  // namespace
