// kova-line as its callers and its operator meet it: real kova-line processes on a test board,
// callers on real sockets on 127.0.0.1, the exact bytes on both sides.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "apps/kova_line_run.h"
#include "apps/kova_line_test_board.h"
#include "line/port.h"
#include "pc/socket_wire.h"
#include "tests/board_builder.h"
#include "tests/line_program.h"
#include "tests/tcp_caller.h"
#include "tests/test_support.h"
#include "tests/tmux_session.h"

namespace apps {
namespace {

using namespace std::chrono_literals;
using test_support::Code;
using test_support::kKovaLine;
using test_support::WriteLineSettings;
using testing_support::LineProgram;
using testing_support::ReadFile;
using testing_support::TcpCaller;
using testing_support::TcpListener;
using testing_support::WriteFile;

class KovaLineCallerTest : public ::testing::Test {
 protected:
  KovaLineCallerTest() : board(temp.path()) { WriteLineSettings(board); }

  std::unique_ptr<LineProgram> Start(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment,
                                     LineProgram::Screen screen = LineProgram::Screen::kFile) {
    return std::make_unique<LineProgram>(kKovaLine, board.main(), arguments, environment,
                                         temp.path() / ("run" + std::to_string(++runs)), screen);
  }
  std::string BoardLog() { return ReadFile(board.main() / "NET" / "bbs.log"); }

  // Text lines enough that no socket buffer holds them all.
  static std::string LongText() {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
      text += "Line " + std::to_string(i) + " of the long bulletin, for a caller to read.\r\n";
    }
    return text;
  }

  testing_support::ScopedTempDir temp;
  testing_support::BoardBuilder board;
  int runs = 0;
};

TEST_F(KovaLineCallerTest, SettingsAreCheckedBeforeAnyCallerIsAnswered) {
  WriteFile(board.main() / "welcome.txt", "hello\r\n");
  struct Case {
    std::string setting;
    std::string message;
  } cases[] = {
      {"tcp-listen:127.0.0.1:99999", "KOVA_COM1: \"tcp-listen:127.0.0.1:99999\" needs HOST:PORT"},
      {"telnet-listen:127.0.0.1:port", "KOVA_COM1: \"telnet-listen:127.0.0.1:port\" needs"},
      {"telnet-connect:127.0.0.1:0", "a port from 1 to 65535"},
      {"telnet-listen:no.such.host.invalid:2323", "KOVA_COM1: cannot resolve"},
      {"modem", "KOVA_COM1: \"modem\" is not a wire; use loopback, pty, tcp-listen"},
      {"", "KOVA_COM1: not set"},
  };
  for (const Case& c : cases) {
    auto program = Start({"1", "show", "welcome.txt"}, {"KOVA_COM1=" + c.setting});
    EXPECT_EQ(program->Wait(), toolkit::kExitFatal) << c.setting;
    EXPECT_NE(program->Errors().find(c.message), std::string::npos) << program->Errors();
    EXPECT_EQ(program->ScreenText().find("waiting for a caller"), std::string::npos) << c.setting;
  }
}

TEST_F(KovaLineCallerTest, CommandsThatNeedNoCallerNeverTouchThePort) {
  const std::vector<std::vector<std::string>> commands = {
      {"2", "log", "Sysop", "in"},
      {"2", "netlog", "Mail", "packed"},
      {"2", "caller", "N", "7", "Springfield", "ANN", "2400"},
      {"2", "acquire", "1"},
      {"2", "release", "1"},
  };
  // No wire at all, a wire that would wait for a caller, a wire nobody answers.
  for (const std::string wire :
       {"", "KOVA_COM2=tcp-listen:127.0.0.1:0", "KOVA_COM2=telnet-connect:127.0.0.1:1"}) {
    for (const auto& command : commands) {
      std::vector<std::string> environment;
      if (!wire.empty()) environment.push_back(wire);
      auto program = Start(command, environment);
      EXPECT_EQ(program->Wait(30s), toolkit::kExitDone)
          << command[1] << " " << wire << ": " << program->Errors();
      EXPECT_EQ(program->ScreenText().find("KOVA_COM2"), std::string::npos) << command[1];
    }
  }
  EXPECT_NE(BoardLog().find("CH 2 Sysop in\r\n"), std::string::npos) << BoardLog();
}

// --help after a command tells that command, with or without the line before it; after the
// "--" of hold it belongs to the command that hold runs.
TEST_F(KovaLineCallerTest, HelpOfEachCommand) {
  struct Case {
    std::vector<std::string> arguments;
    std::string begins;
  } cases[] = {
      {{"--help"}, "Usage: kova-line LINE COMMAND"},
      {{"show", "--help"}, "Usage: kova-line LINE show FILE"},
      {{"1", "show", "-h"}, "Usage: kova-line LINE show FILE"},
      {{"1", "show", "welcome.txt", "--help"}, "Usage: kova-line LINE show FILE"},
      {{"log", "--help"}, "Usage: kova-line LINE log TEXT"},
      {{"0", "netlog", "--help"}, "Usage: kova-line LINE netlog TEXT"},
      {{"caller", "--help"}, "Usage: kova-line LINE caller FLAG"},
      {{"acquire", "--help"}, "Usage: kova-line LINE acquire MASK"},
      {{"release", "--help"}, "Usage: kova-line LINE release MASK"},
      {{"2", "hold", "--help", "4", "--", "true"}, "Usage: kova-line LINE hold MASK"},
      {{"frobnicate", "--help"}, "Usage: kova-line LINE COMMAND"},
      {{"0", "hold", "4", "--", "sh", "-c", "echo \"$1\"", "sh", "--help"}, "--help\n"},
  };
  for (const Case& c : cases) {
    auto program = Start(c.arguments, {});
    std::string what = testing::PrintToString(c.arguments);
    ASSERT_EQ(program->Wait(30s), toolkit::kExitDone) << what << ": " << program->Errors();
    EXPECT_TRUE(program->ScreenText().starts_with(c.begins))
        << what << ": " << program->ScreenText();
  }
  EXPECT_FALSE(std::filesystem::exists(board.main() / "NET" / "bbs.log")) << "help writes nothing";
}

// The callers list is a screen the board shows its callers: a caller's colour codes and tabs
// reach it as they were given, and only the bytes that would forge or hide a line, or drive
// the terminal a log is shown on, become blanks.
TEST_F(KovaLineCallerTest, CallerFieldsKeepTheirColourCodes) {
  struct Case {
    const char* what;
    std::string wide, tail;
    std::string wide_kept, tail_kept;  // as CALLERS.LST and bbs.log hold them
  } cases[] = {
      {"a colour code before digits", "Town", Code('3') + "2400 bps", "Town",
       Code('3') + "2400 bps"},
      {"codes in the wide text and a tab", Code('A') + "Salem\tOR" + Code('0'), "x",
       Code('A') + "Salem\tOR" + Code('0'), "x"},
      {"a lone mark at the end", "Town" + std::string(1, 3), "x" + std::string(1, 3), "Town ",
       "x "},
      {"a code cut by the wide text's width", std::string(29, 'w') + Code('4') + "more", "x",
       std::string(29, 'w') + " ", "x"},
      {"line breaks, code 26 and escape", "A\r\nB", "\x1b[2J\x1a" + Code('\r'), "A  B",
       " [2J " + Code(' ')},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(board.main() / "NET" / "CALLERS.LST");
    std::filesystem::remove(board.main() / "NET" / "bbs.log");
    auto program = Start({"2", "caller", "N", "7", c.wide, "ANN", c.tail}, {});
    ASSERT_EQ(program->Wait(30s), toolkit::kExitDone) << c.what << ": " << program->Errors();
    std::string wide_field = c.wide_kept + std::string(30 - c.wide_kept.size(), ' ');
    std::string list = ReadFile(board.main() / "NET" / "CALLERS.LST");
    EXPECT_NE(list.find(Code('5') + " " + wide_field + Code('1') + "Ch  2 "), std::string::npos)
        << c.what << ": " << list;
    EXPECT_TRUE(list.ends_with(Code('5') + c.tail_kept + Code('0') + "\r\n"))
        << c.what << ": " << list;
    EXPECT_EQ(BoardLog(), "CH 2 " + list) << c.what;
  }
}

TEST_F(KovaLineCallerTest, EachLineEndGoesOutAfterItsText) {
  struct Case {
    const char* what;
    std::string file;
    std::string terminal;
    std::string caller_gets;
  } cases[] = {
      {"a lone colour mark ends the line", "A" + std::string(1, 3) + "\r\nB\r\n", "ansi",
       "A\r\nB\r\n"},
      {"the same raw", "A" + std::string(1, 3) + "\nB\n", "raw", "A\r\nB\r\n"},
      {"a code just before the line end", "A" + Code('4') + "\rB" + Code('0') + "\r\n", "ansi",
       "A\x1b[1;44;37m\r\nB\x1b[0m\r\n"},
      {"a byte 255 and an empty line", "\xff\r\n\r\nend", "none", "\xff\r\n\r\nend\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(board.main() / "text.ans", c.file);
    TcpListener caller;
    auto program = Start({"1", "show", "text.ans", "--terminal", c.terminal},
                         {"KOVA_COM1=tcp-connect:127.0.0.1:" + std::to_string(caller.port())});
    EXPECT_EQ(caller.Answer().ReadToEnd(), c.caller_gets) << c.what;
    EXPECT_EQ(program->Wait(), toolkit::kExitDone) << c.what << ": " << program->Errors();
  }
}

TEST_F(KovaLineCallerTest, AMissingFileAnswersNoCall) {
  TcpListener caller;
  auto program = Start({"1", "show", "absent.ans"},
                       {"KOVA_COM1=tcp-connect:127.0.0.1:" + std::to_string(caller.port())});
  EXPECT_EQ(program->Wait(), toolkit::kExitFileError);
  EXPECT_NE(program->Errors().find("absent.ans"), std::string::npos) << program->Errors();
  EXPECT_FALSE(caller.Called(200ms)) << "the line never called";

  auto listening = Start({"1", "show", "absent.ans"}, {"KOVA_COM1=telnet-listen:127.0.0.1:0"});
  EXPECT_EQ(listening->Wait(), toolkit::kExitFileError);
  EXPECT_EQ(listening->ScreenText(), "") << "it never waited for a caller";
}

// Caller A hangs up in the middle of a long text while caller B waits: the hang-up is seen,
// logged once and ends the show with its own status; B is told the line is busy and never gets
// the rest of A's text.
TEST_F(KovaLineCallerTest, ACallerHangingUpEndsTheCall) {
  WriteFile(board.main() / "long.txt", LongText());
  for (const char* wire : {"tcp-listen", "telnet-listen"}) {
    std::filesystem::remove(board.main() / "NET" / "bbs.log");
    auto program =
        Start({"1", "show", "long.txt"}, {"KOVA_COM1=" + std::string(wire) + ":127.0.0.1:0"});
    std::uint16_t port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->Errors();
    TcpCaller first(port);
    std::string seen = first.ReadUntil("Line 100 ");
    ASSERT_NE(seen.find("Line 0 of"), std::string::npos) << wire;
    // B is turned away while A is still on the line; only then does A hang up.
    TcpCaller second(port);
    EXPECT_EQ(second.ReadToEnd(), pc::kLineBusy) << wire;
    first.HangUp();
    EXPECT_EQ(program->Wait(), toolkit::kExitHungUp) << wire << ": " << program->Errors();
    EXPECT_EQ(BoardLog(), "CH 1 Carrier Lost!\r\n") << wire;
  }
}

// On a pseudo-terminal the call is the time a terminal has the device open: `show` waits for
// one, and what it sent before it ended reaches a terminal that reads late; a terminal that
// closes the device mid-screen is a caller hanging up.
TEST_F(KovaLineCallerTest, OnAPseudoTerminalTheCallIsTheTimeATerminalHasItOpen) {
  WriteFile(board.main() / "long.txt", LongText());
  for (bool reads_it_all : {true, false}) {
    SCOPED_TRACE(reads_it_all ? "reads it all, late" : "closes it mid-screen");
    std::filesystem::remove(board.main() / "NET" / "bbs.log");
    auto program = Start({"1", "show", "long.txt"}, {"KOVA_COM1=pty"});
    const std::string notice = "KOVA_COM1: connect a terminal to ";
    std::string device;
    for (int tries = 0; tries < 3000 && device.empty(); ++tries) {
      std::string screen = program->ScreenText();
      std::size_t at = screen.find(notice);
      std::size_t end = at == std::string::npos ? at : screen.find_first_of("\r\n", at);
      if (end != std::string::npos) device = screen.substr(at + notice.size(), end - at - notice.size());
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(device.empty()) << program->ScreenText() << program->Errors();
    EXPECT_EQ(program->Wait(300ms), std::nullopt) << "it waits for a terminal";
    platform::FileDescriptor terminal(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.valid()) << device;
    std::this_thread::sleep_for(300ms);
    std::string got;
    char buffer[4096];
    const std::size_t whole = LongText().size();
    while (got.size() < whole) {
      pollfd ready{terminal.get(), POLLIN, 0};
      if (::poll(&ready, 1, 5000) != 1) break;
      ssize_t n = ::read(terminal.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
      if (!reads_it_all && got.size() > 10000) break;
    }
    if (reads_it_all) {
      EXPECT_TRUE(got == LongText()) << got.size() << " bytes of " << whole << ", "
                                     << (LongText().starts_with(got) ? "the end lost" : "changed");
      EXPECT_EQ(program->Wait(), 0) << program->Errors();
      EXPECT_EQ(BoardLog(), "");
    } else {
      terminal.Reset();
      EXPECT_EQ(program->Wait(), toolkit::kExitHungUp) << program->Errors();
      EXPECT_EQ(BoardLog(), "CH 1 Carrier Lost!\r\n");
    }
  }
}

// A caller who stops reading holds the line's output, but costs it no processor time: every wait
// blocks in the kernel. What the caller takes none of for 2 s is dropped, and the board log says
// so once. (Spinning on the stalled socket would use the whole of the stall.)
TEST_F(KovaLineCallerTest, AStalledCallerCostsNoProcessorTime) {
  WriteFile(board.main() / "long.txt", LongText());
  {
    const std::string wire = "telnet-listen";
    auto program = Start({"1", "show", "long.txt"}, {"KOVA_COM1=" + wire + ":127.0.0.1:0"});
    std::uint16_t port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->Errors();
    TcpCaller caller(port, 4096);  // connected, and then reading nothing
    const std::string dropped = "CH 1 " + std::string(line::kOutputDropped) + "\r\n";
    for (int tries = 0; tries < 300 && BoardLog().empty(); ++tries)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(BoardLog(), dropped) << wire;
    double before = program->ProcessorSeconds();
    std::this_thread::sleep_for(3s);
    double stalled = program->ProcessorSeconds() - before;
    EXPECT_LT(stalled, 0.3) << wire << ": processor seconds in a 3 s stall";
    EXPECT_EQ(BoardLog(), dropped) << wire << ": the drop is told once";
    caller.HangUp();
    EXPECT_EQ(program->Wait(30s), toolkit::kExitHungUp) << wire << ": " << program->Errors();
    EXPECT_EQ(BoardLog(), dropped + "CH 1 Carrier Lost!\r\n") << wire;
  }
}

TEST_F(KovaLineCallerTest, ABrokenLocalScreenNeverStopsTheCaller) {
  std::string text = LongText();
  text.resize(text.find("\r\n", 100000) + 2);
  WriteFile(board.main() / "long.txt", text);
  // A screen whose reader went away, as in kova-line 1 show FILE | head.
  TcpListener caller;
  auto piped = Start({"1", "show", "long.txt", "--terminal", "none"},
                     {"KOVA_COM1=tcp-connect:127.0.0.1:" + std::to_string(caller.port())},
                     LineProgram::Screen::kClosedPipe);
  std::string received = caller.Answer().ReadToEnd(60s);
  EXPECT_TRUE(received == text) << "got " << received.size() << " of " << text.size() << " bytes";
  EXPECT_EQ(piped->Wait(), toolkit::kExitDone) << piped->Errors();
}

TEST_F(KovaLineCallerTest, TheLocalScreenIsPlainUnlessItIsAColourTerminal) {
  WriteFile(board.main() / "welcome.ans", Code('4') + "Hi" + Code('0') + "\r\n");
  const std::string coloured = "\x1b[1;44;37mHi\x1b[0m\r\n";
  struct Case {
    LineProgram::Screen screen;
    std::vector<std::string> environment;
    std::string local_screen;
  } cases[] = {
      {LineProgram::Screen::kTerminal, {"NO_COLOR"}, coloured},
      {LineProgram::Screen::kTerminal, {"NO_COLOR=1"}, "Hi\r\n"},
      {LineProgram::Screen::kTerminal, {"NO_COLOR="}, coloured},
      {LineProgram::Screen::kFile, {"NO_COLOR"}, "Hi\r\n"},
  };
  for (Case& c : cases) {
    TcpListener caller;
    c.environment.push_back("KOVA_COM1=tcp-connect:127.0.0.1:" + std::to_string(caller.port()));
    auto program = Start({"1", "show", "welcome.ans"}, c.environment, c.screen);
    EXPECT_EQ(caller.Answer().ReadToEnd(), coloured) << "the caller's terminal asks for colour";
    EXPECT_EQ(program->Wait(), toolkit::kExitDone);
    std::string screen = program->ScreenText();
    // A terminal's own line discipline turns LF into CR LF: CR CR LF on the pseudo-terminal.
    if (c.screen == LineProgram::Screen::kTerminal) {
      for (std::size_t at; (at = screen.find("\r\r\n")) != std::string::npos;) {
        screen.erase(at, 1);
      }
    }
    EXPECT_EQ(screen, c.local_screen) << c.environment[0];
  }
}

// Debian's telnet client in an 80x25 terminal calls a telnet line: the welcome screen shows in
// its colours, the bytes reach the terminal exactly as sent (a 255 among them), and nothing of
// the negotiation reaches the screen.
TEST_F(KovaLineCallerTest, ATelnetClientSeesTheScreenAsSent) {
  WriteFile(board.main() / "welcome.ans", Code('4') + " Harbour Lights " + Code('0') + "\r\n" +
                                              Code('1') + "Welcome, caller!" + Code('0') +
                                              "\r\nPrice: 5 \xff\r\n");
  const std::string sent =
      "\x1b[1;44;37m Harbour Lights \x1b[0m\r\n\x1b[1;36mWelcome, caller!\x1b[0m"
      "\r\nPrice: 5 \xff\r\n";
  auto program = Start({"1", "show", "welcome.ans"}, {"KOVA_COM1=telnet-listen:127.0.0.1:0"});
  std::uint16_t port = program->ListeningPort();
  ASSERT_NE(port, 0) << program->Errors();
  testing_support::TmuxSession terminal("telnet 127.0.0.1 " + std::to_string(port), temp.path());
  EXPECT_EQ(program->Wait(), toolkit::kExitDone) << program->Errors();
  ASSERT_TRUE(terminal.WaitForOutput("Connection closed")) << terminal.Output();
  std::string output = terminal.Output();
  EXPECT_NE(output.find("Escape character is '^]'.\r\n" + sent + "Connection closed"),
            std::string::npos)
      << output;
  for (int verb : {250, 251, 252, 253, 254, 255}) {
    EXPECT_EQ(output.find(std::string{'\xff', static_cast<char>(verb)}), std::string::npos)
        << "a telnet command reached the terminal: 255 " << verb;
  }
  std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("Escape character is '^]'.\n Harbour Lights\nWelcome, caller!\nPrice: 5\n"),
            std::string::npos)
      << screen;
  std::string coloured = terminal.Screen(true);
  EXPECT_NE(coloured.find("\x1b[44m Harbour Lights"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[36m"), std::string::npos) << coloured;
}

}  // namespace
}  // namespace apps
