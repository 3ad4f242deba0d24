// Tests of the kova-line program: in this process for its commands and errors, and as real
// processes for what a caller receives over TCP and for the lock between lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>

#include "apps/kova_line_run.h"
#include "apps/kova_line_test_board.h"
#include "line/resource_lock.h"
#include "tests/board_builder.h"
#include "tests/child_process.h"
#include "tests/line_program.h"
#include "tests/tcp_caller.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace apps {
namespace {

using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::ReadFile;
using testing_support::ScopedCurrentDirectory;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

using test_support::Code;
using test_support::kLines;
using test_support::WriteLineSettings;
using testing_support::LineProgram;
using testing_support::TcpCaller;
using testing_support::TcpListener;
// The built program, for the tests that need real processes; the others call RunKovaLine directly
// through Run.
const char* const kBinary = test_support::kKovaLine;

// The status starts at -1, which none of the tests expects, so a result that was never filled in
// cannot pass for a good one.
struct InProcessResult {
  int status = -1;
  std::string out, errors, console;
};

// Gives each test a board of its own in a temporary directory and makes that board's main
// directory the current one, as the program expects. Run may be called several times in a test:
// files on the board and the clock carry over, while the console and the two streams start empty
// each time.
class KovaLineTest : public ::testing::Test {
 protected:
  KovaLineTest() : board(temp.path()), cwd(board.main()) { WriteLineSettings(board); }

  InProcessResult Run(const std::vector<std::string>& arguments,
                      std::vector<std::pair<std::string, std::string>> environment = {}) {
    platform::RealFileSystem file_system;
    // The environment is handed over twice: the board's own to DosPaths here, and the board's with
    // the test's additions, such as KOVA_COM2, to LineOutside below.
    platform::DosPaths paths(file_system, board.main(), board.Environment());
    line::MemoryConsole console;
    std::ostringstream out, errors;
    LineOutside outside{
        console, file_system, paths, clock, out, errors, board.Environment(std::move(environment))};
    InProcessResult result;
    result.status = RunKovaLine(arguments, outside);
    result.out = out.str();
    result.errors = errors.str();
    result.console = console.Written();
    return result;
  }

  // Reads a log or list from the board's network files directory, where bbs.log, network.log and
  // CALLERS.LST are written.
  std::string NetFile(const std::string& name) { return ReadFile(board.main() / "NET" / name); }

  // The order of these members matters: board is built inside temp, and cwd enters the board.
  // Destruction runs the other way, so the old current directory is back before the temporary one
  // is removed.
  ScopedTempDir temp;
  BoardBuilder board;
  ScopedCurrentDirectory cwd;
  // Each reading moves the clock on, so the lock's pauses pass at once.
  platform::FixedClock clock{platform::DateTime{1993, 2, 4, 21, 7, 0, 0}, 0.5};
};

TEST_F(KovaLineTest, HelpNamesTheCommands) {
  InProcessResult result = Run({"--help"});
  EXPECT_EQ(result.status, toolkit::kExitDone);
  for (const char* word : {"show FILE", "log TEXT", "netlog TEXT", "caller FLAG", "acquire MASK",
                           "release MASK", "hold MASK -- COMMAND", "--terminal", "KOVA_COM<n>"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

// Each message is only a part of the expected text. "-1" has to reach the range check instead of
// being called an unknown option, and "hold -- true" has to fail on its mask, which is checked
// before the command to run.
TEST_F(KovaLineTest, UsageErrors) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "the line number is missing"},
      {{"one", "log", "x"}, "the line number must be a whole number"},
      {{"-1", "log", "x"}, "the line number must be a whole number"},
      {{"1"}, "the command is missing"},
      {{"1", "dance"}, "unknown command \"dance\""},
      {{"1", "show"}, "show takes one FILE"},
      {{"1", "log"}, "log needs the TEXT"},
      {{"1", "caller", "N", "12", "wide", "short"}, "caller takes FLAG NUMBER WIDE SHORT TAIL"},
      {{"1", "caller", "N", "1x", "w", "s", "t"}, "the call NUMBER must be a whole number"},
      {{"1", "acquire", "256"}, "acquire takes one MASK from 1 to 255"},
      {{"1", "release", "0"}, "release takes one MASK from 1 to 255"},
      {{"1", "hold", "1"}, "hold takes MASK -- COMMAND"},
      {{"1", "hold", "1", "--"}, "hold takes MASK -- COMMAND"},
      {{"1", "hold", "--", "true"}, "hold takes one MASK from 1 to 255"},
      {{"1", "show", "x", "--terminal", "vt52"}, "unknown terminal \"vt52\""},
      {{"1", "--colour", "show", "x"}, "unknown option --colour"},
  };
  for (const auto& c : cases) {
    InProcessResult result = Run(c.arguments);
    EXPECT_EQ(result.status, toolkit::kExitUsage) << c.message;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    // The arguments are refused before Serve loads the board, so a usage error must leave the
    // directory as it was.
    EXPECT_FALSE(std::filesystem::exists(board.main() / "MAIN.CFG")) << "no file touched";
  }
}

TEST_F(KovaLineTest, LogWritersOnTheLocalLine) {
  EXPECT_EQ(Run({"0", "log", "Sysop", "checked", "in"}).status, toolkit::kExitDone);
  EXPECT_EQ(Run({"0", "netlog", "Mail", "packed"}).status, toolkit::kExitDone);
  EXPECT_EQ(Run({"0", "caller", "N", "1234", "Springfield", "ANN", "2400"}).status,
            toolkit::kExitDone);
  // The fields show their widths: 1234 is filled on the left to seven columns, ANN on the right to
  // nine, and Springfield, 11 characters, gets 19 blanks to make 30. The time 21:07 comes from the
  // fixed clock.
  std::string entry = Code('2') + "   1234" + Code('5') + ": " + Code('6') + "@ANN      " +
                      Code('5') + " Springfield" + std::string(19, ' ') + Code('1') + "Ch  0 " +
                      Code('6') + "21:07 " + Code('5') + "2400" + Code('0');
  // The board log puts "CH 0 " before the entry; the callers list has the same entry without it.
  EXPECT_EQ(NetFile("bbs.log"), "CH 0 Sysop checked in\r\nCH 0 " + entry + "\r\n");
  EXPECT_EQ(NetFile("network.log"), "CH 0 Mail packed\r\n");
  EXPECT_EQ(NetFile("CALLERS.LST"), entry + "\r\n");
}

// A log text or caller field cannot forge a line, hide the lines after it, or carry escape
// sequences; colour codes stay whole, the caller's and the entry's own.
TEST_F(KovaLineTest, LogTextsAndCallerFieldsStayOneLine) {
  // Each forbidden byte becomes one blank: CR LF gives two before "CH 0", and code 26 with escape
  // gives two before "[2J". What is left of the escape sequence is plain text.
  EXPECT_EQ(Run({"0", "log", "Logon\r\nCH 0 Sysop\x1a\x1b[2J"}).status, toolkit::kExitDone);
  // The last field is split into two literals because a hex escape takes every hex digit that
  // follows: "\x034" would be one character and not byte 3 and then '4'.
  EXPECT_EQ(Run({"0", "caller", "N", "1", "Town\r\nCH 3 forged", "ANN",
                 "\x1b[5m\x03"
                 "4"})
                .status,
            toolkit::kExitDone);
  // The line break inside the wide field counts as two of its columns: "Town  CH 3 forged" is 17
  // characters, so 13 blanks fill it to 30. The code 4 near the end is the caller's own, and the
  // final 0 closes the entry.
  std::string entry = Code('2') + "      1" + Code('5') + ": " + Code('6') + "@ANN      " +
                      Code('5') + " Town  CH 3 forged" + std::string(13, ' ') + Code('1') +
                      "Ch  0 " + Code('6') + "21:07 " + Code('5') + " [5m" + Code('4') + Code('0');
  EXPECT_EQ(NetFile("bbs.log"), "CH 0 Logon  CH 0 Sysop  [2J\r\nCH 0 " + entry + "\r\n");
  EXPECT_EQ(NetFile("CALLERS.LST"), entry + "\r\n");
}

TEST_F(KovaLineTest, ShowOnTheLocalLineGoesToTheConsole) {
  // Mixes the line ends on purpose: a lone LF and a CR LF must both come out as CR LF, and nothing
  // after code 26 may be shown. The name is asked for in capitals although the file is in small
  // letters.
  WriteFile(board.main() / "hello.txt", Code('4') + "Hi\nthere\r\n\x1aignored");
  InProcessResult result = Run({"0", "show", "HELLO.TXT"});
  EXPECT_EQ(result.status, toolkit::kExitDone) << result.errors;
  EXPECT_EQ(result.console, "\x1b[1;44;37mHi\r\nthere\r\n");
  result = Run({"0", "show", "hello.txt", "--terminal", "none"});
  EXPECT_EQ(result.console, "Hi\r\nthere\r\n");
}

TEST_F(KovaLineTest, AcquireAndReleaseBetweenLines) {
  std::vector<std::pair<std::string, std::string>> wires = {{"KOVA_COM2", "loopback"},
                                                            {"KOVA_COM3", "loopback"}};
  EXPECT_EQ(Run({"2", "acquire", "5"}, wires).status, toolkit::kExitDone);
  InProcessResult busy = Run({"3", "acquire", "4"}, wires);
  EXPECT_EQ(busy.status, toolkit::kExitGaveUp);
  // Compares the whole console, so the request to wait must appear exactly once however many times
  // the claim was tried.
  EXPECT_EQ(busy.console, std::string(line::kResourceBusyMessage));
  EXPECT_EQ(Run({"2", "release", "4"}, wires).status, toolkit::kExitDone);
  EXPECT_EQ(Run({"3", "acquire", "4"}, wires).status, toolkit::kExitDone);
  EXPECT_EQ(Run({"3", "acquire", "1"}, wires).status, toolkit::kExitGaveUp) << "bit 0 still held";
}

// Tells the two kinds of failure apart by status: a line the board does not have is fatal, a file
// that cannot be opened is a file error. In both the message has to name what was wrong.
TEST_F(KovaLineTest, ClearErrorsForTheBoardAndTheLine) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {{"5", "log", "x"}, toolkit::kExitFatal, "line 5 is not a line of this board"},
      {{"0", "show", "absent.txt"}, toolkit::kExitFileError, "absent.txt"},
  };
  for (const auto& c : cases) {
    InProcessResult result = Run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.message;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
  // The same missing file is met on two paths: log reports it through RunProgram, and serve
  // through its own catch. The serve case gets that far only in a build with KOVA_LINE_SERVE and
  // with the program "true" on PATH.
  std::filesystem::remove(board.main() / "syspaths.cfg");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"0", "log", "x"},
        {"serve", "--telnet", "127.0.0.1:0", "--", "true"}}) {
    InProcessResult result = Run(arguments);
    EXPECT_EQ(result.status, toolkit::kExitFatal) << arguments[0];
    EXPECT_NE(result.errors.find("syspaths.cfg is not in"), std::string::npos) << result.errors;
  }
  // Holds for all the runs above: not one of the failures may have started a board log.
  EXPECT_FALSE(std::filesystem::exists(board.main() / "NET" / "bbs.log"));
}

TEST_F(KovaLineTest, CallerReceivesTheExactBytesOverTcp) {
  // The file sets a trap in each line: a colour code right before the line end, the same colour K
  // twice in a row, and two codes with no text between them.
  WriteFile(board.main() / "welcome.txt", Code('4') + " Harbour Lights " + Code('0') + "\r\n" +
                                              "Line two" + Code('K') + "!" + Code('K') + "\n" +
                                              "bye" + Code('1') + Code('3') + "\r\n");
  // With ANSI the second K sends nothing, as the colour is already set, while raw sends it again.
  // Raw turns the code character into its value: '4' goes out as byte 4, 'K' as byte 0x14 and '0'
  // as a NUL, which is appended as a separate string because it would end a literal.
  const struct {
    std::string terminal;
    std::string expected;
  } cases[] = {
      {"ansi",
       "\x1b[1;44;37m Harbour Lights \x1b[0m\r\nLine "
       "two\x1b[1;44;36m!\r\nbye\x1b[40m\x1b[0;35m\r\n"},
      {"raw", "\x03\x04 Harbour Lights " + std::string(1, '\x03') + std::string(1, '\0') +
                  "\r\nLine two\x03\x14!\x03\x14\r\nbye\x03\x01\x03\x03\r\n"},
      {"none", " Harbour Lights \r\nLine two!\r\nbye\r\n"},
  };
  for (const auto& c : cases) {
    // The listener comes first, since the program is the one that connects and needs the port
    // number in its KOVA_COM1.
    TcpListener caller;
    LineProgram program(kBinary, board.main(),
                        {"1", "show", "welcome.txt", "--terminal", c.terminal},
                        {"KOVA_COM1=tcp-connect:127.0.0.1:" + std::to_string(caller.port())},
                        temp.path() / ("show-" + c.terminal));
    // Reads until the link closes, so the comparison also catches bytes sent after the text, and a
    // program that never closed its port would run into the time limit.
    std::string received =
        caller.Answer(std::chrono::seconds(60)).ReadToEnd(std::chrono::seconds(60));
    EXPECT_EQ(program.Wait(), 0) << program.Errors();
    EXPECT_EQ(received, c.expected) << c.terminal;
  }
}

TEST_F(KovaLineTest, ListeningLineTellsWhereToCallAndShowsTheFile) {
  WriteFile(board.main() / "welcome.txt", Code('2') + "Welcome" + Code('0') + "\r\n");
  // Port 0 lets the system pick a free port, so the test cannot clash with another program; the
  // number is learned from the program's own notice.
  LineProgram program(kBinary, board.main(), {"1", "show", "welcome.txt"},
                      {"KOVA_COM1=tcp-listen:127.0.0.1:0"}, temp.path() / "listen");
  // The notice on the local console names the port that the line listens on.
  std::uint16_t port = program.ListeningPort();
  ASSERT_NE(port, 0) << program.ScreenText() << program.Errors();
  // Kept before the call is made, so that the last check can tell the notice from the text shown
  // after it.
  std::string notice = program.ScreenText();
  TcpCaller caller(port);
  std::string received = caller.ReadToEnd(std::chrono::seconds(60));
  EXPECT_EQ(program.Wait(), 0) << program.Errors();
  EXPECT_EQ(received, "\x1b[1;33mWelcome\x1b[0m\r\n");
  // The caller gets colour sequences and the local screen none in the same run: the two outputs
  // decide about colour separately.
  EXPECT_EQ(program.ScreenText(), notice + "Welcome\r\n")
      << "a local screen that is a file is plain";
}

// Lines 1 to 3 claim the same resource over and over, each in its own processes. A holder
// makes a folder that only one can make at a time and removes it before it lets go: if two
// ever held the resource at once, one of them would fail to make it.
TEST_F(KovaLineTest, NoTwoLinesEverHoldTheResourceAtOnce) {
  // Each shell takes four turns. mkdir either makes the folder or fails in one step, so it serves
  // as a second lock that does not depend on the first. The pause while holding gives the other
  // lines time to run into the claim. A turn that gives up is noted but is no failure.
  const std::string script =
      "i=0\n"
      "while [ $i -lt 4 ]; do\n"
      "  if \"$KOVA_LINE\" $LINE acquire 1 >/dev/null; then\n"
      "    mkdir held 2>/dev/null || echo \"line $LINE\" >> overlaps\n"
      "    sleep 0.2\n"
      "    rmdir held 2>/dev/null\n"
      "    echo \"line $LINE\" >> holds\n"
      "    \"$KOVA_LINE\" $LINE release 1 || echo \"line $LINE\" >> errors\n"
      "  else\n"
      "    echo \"line $LINE\" >> gave-up\n"
      "  fi\n"
      "  i=$((i + 1))\n"
      "done\n";
  WriteFile(board.main() / "claim.sh", script);
  std::vector<std::unique_ptr<testing_support::ChildProcess>> shells;
  for (int line_number = 1; line_number <= 3; ++line_number) {
    const std::string line_text = std::to_string(line_number);
    // The shells are all started before the first is waited for below; otherwise the lines would
    // run one after another and never compete. The script gets its program and line number through
    // KOVA_LINE and LINE.
    shells.push_back(std::make_unique<testing_support::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "claim.sh"}, board.main(),
        board.main() / ("claim-" + line_text + ".log"),
        std::vector<std::string>{std::string("KOVA_LINE=") + kBinary, "LINE=" + line_text,
                                 "KOVA_COM" + line_text + "=loopback"}));
  }
  for (auto& shell : shells) {
    // Four turns of a fifth of a second each, for three lines: far within the limit.
    EXPECT_EQ(shell->Wait(std::chrono::seconds(60)), std::optional<int>(0));
  }
  // These files are written only when something goes wrong, so the checks count on ReadFile giving
  // an empty text for a file that does not exist.
  EXPECT_EQ(ReadFile(board.main() / "overlaps"), "");
  EXPECT_EQ(ReadFile(board.main() / "errors"), "");
  // A line need not have won all four turns, but each must have held the resource at least once,
  // or the test would say nothing about the competition.
  std::string holds = ReadFile(board.main() / "holds");
  for (const char* line_name : {"line 1\n", "line 2\n", "line 3\n"}) {
    EXPECT_NE(holds.find(line_name), std::string::npos) << line_name << " never held it";
  }
  std::string control = ReadFile(board.main() / "CTRL" / "control.dat");
  namespace control_dat = hostcfg::control_dat;
  ASSERT_EQ(control.size(), std::size_t(kLines + 1) * control_dat::kRecordLength);
  for (std::size_t record = 0; record <= kLines; ++record) {
    EXPECT_EQ(toolkit::ReadInt16(
                  control, record * control_dat::kRecordLength + control_dat::kResourceBitsOffset),
              0)
        << record;
  }
}

TEST_F(KovaLineTest, HoldRunsTheCommandWhileItHoldsAndGivesItsStatus) {
  // The command looks at line 0's record while it runs: bit 1 is held.
  const std::string bits_while_held = "od -An -j " +
                                      std::to_string(hostcfg::control_dat::kResourceBitsOffset) +
                                      " -N 2 -tu2 CTRL/control.dat | tr -d ' ' > bits; exit 7";
  // The status 7 is an arbitrary one that the program does not use itself, so it can only have
  // come from the command. od prints the two bytes of the record as a decimal number, and mask 2
  // reads as "2".
  InProcessResult result = Run({"0", "hold", "2", "--", "sh", "-c", bits_while_held});
  EXPECT_EQ(result.status, 7) << result.errors;
  EXPECT_EQ(ReadFile(board.main() / "bits"), "2\n");
  std::string control = ReadFile(board.main() / "CTRL" / "control.dat");
  EXPECT_EQ(toolkit::ReadInt16(control, hostcfg::control_dat::kResourceBitsOffset), 0)
      << "released after the command";
  // 127 is what shells give for a command that was not found; hold passes it on like any other
  // status.
  EXPECT_EQ(Run({"0", "hold", "1", "--", "/no/such/program"}).status, 127);
}

// A hold killed while its command runs: the command ends with it, and the next line's claim
// finds the claim stale at once, clears it and logs that once.
TEST_F(KovaLineTest, KilledHoldIsTakenOverAtOnce) {
  // exec replaces the shell with sleep under the same process number, so the number in command.pid
  // is that of the process that must vanish later.
  LineProgram hold(kBinary, board.main(),
                   {"1", "hold", "1", "--", "sh", "-c", "echo $$ > command.pid; exec sleep 60"},
                   {"KOVA_COM1=loopback"}, board.main() / "hold");
  const std::filesystem::path control = board.main() / "CTRL" / "control.dat";
  auto line_one_bits = [&] {
    std::string bytes = ReadFile(control);
    // Record 2 is line 1's.
    std::size_t at =
        hostcfg::control_dat::kRecordLength + hostcfg::control_dat::kResourceBitsOffset;
    return bytes.size() < at + 2 ? 0 : toolkit::ReadInt16(bytes, at);
  };
  // Waits up to 1000 times 10 ms, about ten seconds, for both signs: the claim in the file and the
  // number of the command. The bits alone are not enough, because the claim is made before the
  // command starts.
  for (int i = 0;
       i < 1000 && (line_one_bits() != 1 || ReadFile(board.main() / "command.pid").empty()); ++i) {
    ::usleep(10000);
  }
  ASSERT_EQ(line_one_bits(), 1) << hold.Errors();
  int command = std::stoi(ReadFile(board.main() / "command.pid"));
  // Ends hold without giving it a chance to release, so the bits stay in the control file with
  // nobody behind them.
  hold.Kill();
  auto started = std::chrono::steady_clock::now();
  LineProgram taker(kBinary, board.main(), {"2", "acquire", "1"}, {"KOVA_COM2=loopback"},
                    board.main() / "taker");
  EXPECT_EQ(taker.Wait(), toolkit::kExitDone) << taker.Errors();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A claim that had to wait for a live holder would pause and try again for about 45 seconds and
  // then give up, so two seconds tells a takeover from waiting.
  EXPECT_LT(seconds, 2.0);
  EXPECT_EQ(line_one_bits(), 0);
  std::string log = NetFile("bbs.log");
  EXPECT_NE(log.find("CH 2 Resource claim of line 1 (mask 1) was stale"), std::string::npos) << log;
  // The first and the last place of the word are the same only when it occurs once.
  EXPECT_EQ(log.find("stale"), log.rfind("stale")) << "logged once";
  // The command was tied to its hold: it is gone (or waits only to be reaped).
  bool command_gone = false;
  // Allows up to two seconds for the end. An empty stat means the process is gone from /proc;
  // there the state letter follows the name in brackets, and Z is a process that has ended but has
  // not been collected by its parent.
  for (int i = 0; i < 200 && !command_gone; ++i) {
    std::string stat = ReadFile("/proc/" + std::to_string(command) + "/stat");
    command_gone = stat.empty() || stat.find(") Z ") != std::string::npos;
    if (!command_gone) ::usleep(10000);
  }
  EXPECT_TRUE(command_gone) << "the command outlived its hold";
}

// An interrupt from the terminal goes to the hold and its command at once: the command ends
// by it, and the hold lets go before it exits with the command's status.
TEST_F(KovaLineTest, InterruptedHoldLetsGoBeforeItEnds) {
  // The shell signals its parent, which is the hold, and itself, much as Ctrl-C reaches both at a
  // terminal. sleep 5 would run only if the shell outlived the signal, and the status would then
  // differ.
  LineProgram hold(kBinary, board.main(),
                   {"0", "hold", "1", "--", "sh", "-c", "kill -INT $PPID $$; sleep 5"}, {},
                   board.main() / "hold");
  // 128 plus the signal number is the usual status for a command ended by a signal: 130 for
  // SIGINT. The hold must return it normally and not be ended by the interrupt itself.
  EXPECT_EQ(hold.Wait(), 128 + SIGINT) << hold.Errors();
  std::string control = ReadFile(board.main() / "CTRL" / "control.dat");
  EXPECT_EQ(toolkit::ReadInt16(control, hostcfg::control_dat::kResourceBitsOffset), 0)
      << "released, not left for the next line to find stale";
}

}  // namespace
}  // namespace apps
