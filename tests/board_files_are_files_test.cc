// Each program, run as a real process, refuses a FIFO put where a board file belongs: at once,
// with exit status 2 and a message that names the file, never waiting for a writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/board_builder.h"
#include "tests/test_support.h"

namespace testing_support {
namespace {

struct Ran {
  int status = -1;
  std::string errors;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs bin/<program> in the board's main directory; a program that waits is stopped after a
// few seconds, which shows as status 124.
Ran RunProgram(const BoardBuilder& board, const std::string& program,
               const std::vector<std::string>& arguments) {
  std::filesystem::path errors = board.root() / "errors.txt";
  std::string command = "cd " + Quoted(board.main().string()) +
                        " && KOVA_DRIVE_C=" + Quoted(board.root().string()) + " timeout 10 " +
                        Quoted(std::string(KOVA_BIN_DIR) + "/" + program);
  for (const auto& argument : arguments) command += " " + Quoted(argument);
  command += " </dev/null >/dev/null 2>" + Quoted(errors.string());
  int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(errors)};
}

struct FifoCase {
  const char* name;
  const char* program;
  std::string fifo;  // below the main directory
  std::vector<std::string> arguments;
  friend void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }
};

class FifoInTheBoardTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoInTheBoardTest, IsRefusedAtOnce) {
  const FifoCase& c = GetParam();
  ScopedTempDir dir;
  BoardBuilder board(dir.path());
  board.SmallNetwork()
      .NetFile(2, CrLf({"systemid=2:250/101", "netdir=C:\\KOVA\\NET\\FIDO",
                        "frontend=FrontDoor 2.02", "archive=ZIP", "unarchive=ZIP"}))
      .File("echo.msg", std::string(190, '\0') + "Hello\r" + std::string(1, '\0'))
      .File("hello.txt", "Hello\r\n");
  std::filesystem::path fifo = board.main() / c.fifo;
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0) << fifo;
  Ran ran = RunProgram(board, c.program, c.arguments);
  EXPECT_EQ(ran.status, 2) << ran.errors;
  EXPECT_NE(ran.errors.find(fifo.filename().string()), std::string::npos) << ran.errors;
  EXPECT_NE(ran.errors.find("FIFO"), std::string::npos) << ran.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, FifoInTheBoardTest,
    ::testing::Values(
        FifoCase{"quorl_subscription_list", "quorl", "NET/ONE/subslist.net", {"NETWORKID=1"}},
        FifoCase{"quorl_client_file", "quorl", "NET/ONE/y0000000.005", {"NETWORKID=1"}},
        FifoCase{"quorl_area_file", "quorl", "AREAS/TEN.NET", {"NETWORKID=1"}},
        FifoCase{"quorl_configuration", "quorl", "main.cfg", {"NETWORKID=1"}},
        FifoCase{"kova_fido_import_target",
                 "kova-fido",
                 "host.dat",
                 {"NETWORKID=2", "import", "echo.msg", "host.dat"}},
        FifoCase{"kova_line_shown_file", "kova-line", "hello.txt", {"0", "show", "hello.txt"}},
        FifoCase{"kova_line_board_log", "kova-line", "NET/bbs.log", {"0", "log", "checked"}}),
    [](const ::testing::TestParamInfo<FifoCase>& test) { return std::string(test.param.name); });

// The names of every file below a folder.
std::set<std::string> FilesBelow(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.insert(entry.path().lexically_relative(folder).string());
  }
  return names;
}

// Looking a file up reads it; reading an absent file finds it empty and makes nothing.
TEST(ReadingTest, NeverCreatesAFile) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    std::string removed;                 // below the main directory
    std::set<std::string> written = {};  // what the run is meant to write
  } cases[] = {
      {"kova-fido", {"NETWORKID=2", "route", "2:250/1"}, "NET/zorna.rou"},
      {"kova-fido", {"NETWORKID=2", "phone", "2:250/1"}, "NET/zorna.zon"},
      {"quorl", {"NETWORKID=1"}, "main.cfg", {"NET/ONE/quorl.txt", "NET/ONE/quorl.json"}},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    BoardBuilder board(dir.path());
    board.SmallNetwork().NetFile(
        2, CrLf({"systemid=2:250/101", "netdir=C:\\KOVA\\NET\\FIDO", "frontend=FrontDoor 2.02",
                 "archive=ZIP", "unarchive=ZIP"}));
    // define.net is opened to be written as well as read, and made when absent.
    board.File("NET/define.net", "");
    std::filesystem::create_directories(board.main() / "NET" / "FIDO");
    std::filesystem::remove(board.main() / c.removed);
    std::set<std::string> expected = FilesBelow(board.main());
    expected.insert(c.written.begin(), c.written.end());
    RunProgram(board, c.program, c.arguments);
    EXPECT_EQ(FilesBelow(board.main()), expected) << c.program << " " << c.arguments.back();
  }
}

}  // namespace
}  // namespace testing_support
