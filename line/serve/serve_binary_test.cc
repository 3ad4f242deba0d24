// kova-line serve as an operator runs it: the real binary on a copy of the sample board,
// real telnet and OpenSSH clients in 80x25 tmux terminals, raw sockets for the load, and the
// leaks counted from /proc.
#include <crypt.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "line/serve/call.h"
#include "line/serve/mailer_call.h"
#include "tests/child_process.h"
#include "tests/tcp_caller.h"
#include "tests/test_support.h"
#include "tests/tmux_session.h"
#include "tests/wait_until.h"

namespace line::serve {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::ShellQuoted;
using testing_support::TcpCaller;
using testing_support::TmuxSession;
using testing_support::WaitUntil;
using testing_support::WriteFile;

const std::string kBinary = KOVA_BIN_DIR "/kova-line";

// The sample board's welcome.txt as a caller's ANSI terminal gets it.
const std::string kWelcome =
    "\x1b[1;44;37m Harbour Lights \x1b[0m\r\n\x1b[1;36mWelcome, caller!\x1b[0m\r\n";

// The limits of the waits only keep a broken server from hanging the suite: they are generous,
// for a machine busy with other suites.
constexpr std::chrono::milliseconds kHangGuard = 30s;

// The port at the end of the address that follows `words` in a note ("... on 127.0.0.1:2323").
std::optional<std::uint16_t> PortAfter(const std::string& text, const std::string& words) {
  std::size_t at = text.find(words);
  if (at == std::string::npos) return std::nullopt;
  std::string address = text.substr(at + words.size());
  address = address.substr(0, address.find_first_of(" \r\n"));
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon + 1 == address.size()) return std::nullopt;
  std::string digits = address.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoi(digits);
}

// Whether `text` has the shape: each '#' of it stands for one digit, anything else for itself.
bool ShapedLike(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool fits = shape[i] == '#' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
    if (!fits) return false;
  }
  return true;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}


// Processes from /proc: which have the parent, which run in a directory.
std::vector<int> Processes(const std::function<bool(int pid)>& wanted) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = ::readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid > 0 && wanted(pid)) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

int ParentOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("PPid:", 0) == 0) return std::atoi(line.c_str() + 5);
  }
  return -1;
}

std::vector<int> ProcessesIn(const std::filesystem::path& directory) {
  return Processes([&directory](int pid) {
    std::error_code error;
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    return !error && cwd == directory;
  });
}

// A process's command line, its words each ended by '\0'; empty once it has gone. (A process
// that ends while its line is read fails the read: no exception, only less text.)
std::string CommandLineOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string command;
  for (std::string word; std::getline(file, word, '\0');) command += word + '\0';
  return command;
}

int OpenDescriptors(int pid) {
  int count = 0;
  for (auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The server, started in the board's main directory; what it says goes to a file of its own.
class ServerProcess {
 public:
  ServerProcess(const std::filesystem::path& board, const std::vector<std::string>& arguments)
      : notes_(board.parent_path() / ("serve-" + std::to_string(++started_) + ".notes")),
        process_(ServeCommand(arguments), board, notes_) {
    auto wanted = [&](const std::string& kind) {
      return static_cast<std::size_t>(std::count(arguments.begin(), arguments.end(), "--" + kind));
    };
    // The ports it listens on, as it says once it does (or until it ends without).
    WaitUntil(
        [&] {
          std::string said = Notes();
          ports_.clear();
          for (std::size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos;
               at = end + 1) {
            std::string line = said.substr(at, end - at + 1);
            for (const std::string& kind : kKinds) {
              if (auto port = PortAfter(line, " " + kind + " callers on ")) {
                ports_[kind].push_back(*port);
              }
            }
          }
          bool all_there = std::all_of(kKinds.begin(), kKinds.end(), [&](const std::string& kind) {
            return ports_[kind].size() == wanted(kind);
          });
          return all_there || !process_.Running() || process_.Wait(0ms).has_value();
        },
        kHangGuard);
  }
  ~ServerProcess() { process_.Kill(); }
  int pid() const { return process_.pid(); }
  std::uint16_t telnet_port() const { return port("telnet"); }
  std::uint16_t ssh_port() const { return port("ssh"); }
  // The first port of a kind of door, 0 when it has none.
  std::uint16_t port(const std::string& kind) const {
    auto found = ports_.find(kind);
    return found == ports_.end() || found->second.empty() ? 0 : found->second.front();
  }
  // Every port, in the order of the options.
  const std::vector<std::uint16_t>& telnet_ports() const { return ports_.at("telnet"); }
  const std::vector<std::uint16_t>& ssh_ports() const { return ports_.at("ssh"); }
  // What it said, on its standard output and its standard error.
  std::string Notes() const { return ReadFile(notes_); }
  // Sends the stop signal and gives the exit status, or -1 when it did not end within the time.
  int Stop(std::chrono::milliseconds limit, int signal = SIGTERM) {
    process_.Signal(signal);
    return process_.Wait(limit).value_or(-1);
  }

 private:
  static std::vector<std::string> ServeCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{kBinary, "serve"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }
  inline static const std::vector<std::string> kKinds{"telnet", "ssh", "rlogin", "raw",
                                                      "websocket"};
  std::filesystem::path notes_;
  ChildProcess process_;
  std::map<std::string, std::vector<std::uint16_t>> ports_;
  static inline int started_ = 0;  // each server's notes in a file of its own
};

// The host key's fingerprint that the server said at the start.
std::string SaidFingerprint(const ServerProcess& server, const std::string& kind) {
  const std::string said = server.Notes();
  std::size_t at = said.find("ssh host key SHA256:");
  while (at != std::string::npos) {
    std::size_t end = said.find('\n', at);
    std::string line = said.substr(at, end - at);
    if (line.ends_with(" (" + kind + ")")) {
      return line.substr(13, line.find(' ', 13) - 13);
    }
    at = said.find("ssh host key SHA256:", end);
  }
  return {};
}


std::string TelnetTo(int port) { return "telnet 127.0.0.1 " + std::to_string(port); }

std::string SshTo(int port, const std::string& user = "guest") {
  return "ssh -tt -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
         "-o LogLevel=QUIET -p " +
         std::to_string(port) + " " + user + "@127.0.0.1";
}


// What a line program says when it waits for a caller on a TCP wire, before the address.
const std::string kWaitingForACaller = "waiting for a caller on 127.0.0.1";

// What `kova-line 1 show FILE` sends on a raw TCP wire of its own: the bytes a caller of the
// line itself gets, for comparison with what reaches a caller through the server.
std::string ShownOnARawWire(const std::filesystem::path& board, const std::string& file) {
  const std::filesystem::path said = board.parent_path() / ("show-" + file + ".out");
  ChildProcess show({kBinary, "1", "show", file}, board, said,
                    {"KOVA_COM1=tcp-listen:127.0.0.1:0"});
  std::optional<int> port;
  if (!WaitUntil([&] { return (port = PortAfter(ReadFile(said), kWaitingForACaller)).has_value(); },
                 kHangGuard)) {
    return "no caller awaited: " + ReadFile(said);
  }
  TcpCaller caller(static_cast<std::uint16_t>(*port));
  caller.HungUp(kHangGuard);
  show.Wait(kHangGuard);
  return caller.Received();
}

class ServeTest : public ::testing::Test {
 protected:
  ServeTest() : board(temp.path() / "board") {
    std::filesystem::copy(KOVA_SOURCE_DIR "/examples/board", board,
                          std::filesystem::copy_options::recursive);
  }
  std::vector<std::string> BbsLog() {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(board / "NET" / "bbs.log"));
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find(" Carrier Lost!") == std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  ScopedTempDir temp;
  std::filesystem::path board;
};

TEST_F(ServeTest, TelnetAndSshCallersSeeTheWelcomeScreenInItsColours) {
  // The short welcome.txt as it must look, and the sample board's WELCOME.ANS as the line
  // program sends it on a line of its own.
  std::string welcome_ans = ShownOnARawWire(board, "WELCOME.ANS");
  ASSERT_NE(welcome_ans.find("\x1b[1;44;37m Harbour Lights BBS "), std::string::npos)
      << welcome_ans;
  struct Case {
    std::string file, screen;
  } cases[] = {{"welcome.txt", kWelcome}, {"WELCOME.ANS", welcome_ans}};
  std::size_t calls = 0;
  for (const Case& c : cases) {
    // The screen's own bytes, as a CP437 terminal gets them.
    ServerProcess server(board, {"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--charset",
                                 "cp437", "--", kBinary, "{line}", "show", c.file});
    ASSERT_NE(server.telnet_port(), 0) << server.Notes();
    ASSERT_NE(server.ssh_port(), 0) << server.Notes();
    {
      TmuxSession telnet(TelnetTo(server.telnet_port()), temp.path() / ("telnet-" + c.file));
      TmuxSession ssh(SshTo(server.ssh_port()), temp.path() / ("ssh-" + c.file));
      // After the client's own lines; nothing of the telnet negotiation reaches the screen.
      EXPECT_TRUE(telnet.WaitForOutput("Escape character is '^]'.\r\n" + c.screen +
                               "Connection closed by foreign host.", kHangGuard))
          << c.file << ": " << telnet.Output();
      EXPECT_TRUE(WaitUntil([&] { return ssh.Ended(); }, kHangGuard))
          << c.file << ": " << ssh.Screen();
      EXPECT_EQ(ssh.Output(), c.screen) << c.file;
    }
    calls += 2;
    ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == calls; }, kHangGuard))
        << ReadFile(board / "NET/bbs.log");
    EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  }
  // One line per call; each is on line 1, or on line 2 when the other caller was still on 1.
  auto call_line = [](const std::string& line) {
    const std::string when = " ##-##-#### ##:##:##-##:##:## program ended, exit status 0";
    bool on_line = line.starts_with("CH 1 ") || line.starts_with("CH 2 ");
    return on_line && (ShapedLike(line, line.substr(0, 5) + "127.0.0.1 telnet" + when) ||
                       ShapedLike(line, line.substr(0, 5) + "127.0.0.1 ssh" + when));
  };
  for (const std::string& line : BbsLog()) EXPECT_TRUE(call_line(line)) << line;

  auto key = std::filesystem::status(board / "ssh_host_ed25519_key");
  EXPECT_EQ(key.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A line program that shows the welcome screen and holds the line until the caller presses a
// key; it notes its environment first.
std::vector<std::string> HoldingProgram() {
  return {"sh", "-c",
          "env | grep ^KOVA_ | sort > caller-$1.env; " + kBinary +
              " \"$1\" show welcome.txt && head -c 1 <&3 >/dev/null",
          "sh", "{line}"};
}

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& program) {
  options.push_back("--");
  options.insert(options.end(), program.begin(), program.end());
  return options;
}

TEST_F(ServeTest, CallersGetTheLowestFreeLineTheBusyLineWhenNoneIsFreeAndSigtermEndsAll) {
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--lines",
                                    "1-2", "--grace", "0"},
                                   HoldingProgram()));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  TmuxSession first(TelnetTo(server.telnet_port()), temp.path() / "first");
  ASSERT_TRUE(first.WaitForOutput(kWelcome, kHangGuard)) << first.Output();
  TmuxSession second(SshTo(server.ssh_port(), "alice"), temp.path() / "second");
  ASSERT_TRUE(second.WaitForOutput(kWelcome, kHangGuard)) << second.Output();
  {
    TmuxSession third(TelnetTo(server.telnet_port()), temp.path() / "third");
    EXPECT_TRUE(
        third.WaitForOutput("All lines are busy, please call again.\r\n"
                    "Connection closed by foreign host.", kHangGuard))
        << third.Output();
    EXPECT_EQ(third.Output().find("Harbour"), std::string::npos);
  }
  std::string telnet_env = ReadFile(board / "caller-1.env");
  std::string ssh_env = ReadFile(board / "caller-2.env");
  EXPECT_NE(telnet_env.find("KOVA_CALLER_ADDRESS=127.0.0.1\n"), std::string::npos) << telnet_env;
  EXPECT_NE(telnet_env.find("KOVA_CALLER_COLUMNS=80\nKOVA_CALLER_PROTOCOL=telnet\n"
                            "KOVA_CALLER_ROWS=25\nKOVA_CALLER_TERMINAL="),
            std::string::npos)
      << telnet_env;
  EXPECT_NE(telnet_env.find("KOVA_COM1=fd:3\n"), std::string::npos) << telnet_env;
  EXPECT_NE(ssh_env.find("KOVA_CALLER_COLUMNS=80\nKOVA_CALLER_PROTOCOL=ssh\n"
                         "KOVA_CALLER_ROWS=25\nKOVA_CALLER_TERMINAL="),
            std::string::npos)
      << ssh_env;
  EXPECT_NE(ssh_env.find("KOVA_CALLER_USER=alice\n"), std::string::npos) << ssh_env;
  EXPECT_NE(ssh_env.find("KOVA_COM2=fd:3\n"), std::string::npos) << ssh_env;

  // The first caller's key ends the program; the line is free for the next caller.
  first.Type("x");
  EXPECT_TRUE(first.WaitForOutput("Connection closed by foreign host.", kHangGuard))
      << first.Output();
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard));
  std::remove((board / "caller-1.env").c_str());
  TmuxSession fourth(TelnetTo(server.telnet_port()), temp.path() / "fourth");
  ASSERT_TRUE(fourth.WaitForOutput(kWelcome, kHangGuard)) << fourth.Output();
  EXPECT_TRUE(std::filesystem::exists(board / "caller-1.env"));

  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  EXPECT_TRUE(
      fourth.WaitForOutput("The board is closing now, please call again later.\r\n", kHangGuard));
  EXPECT_TRUE(
      second.WaitForOutput("The board is closing now, please call again later.\r\n", kHangGuard));
  EXPECT_EQ(ProcessesIn(board), std::vector<int>{});
  std::vector<std::string> log = BbsLog();
  ASSERT_EQ(log.size(), 3u) << ReadFile(board / "NET/bbs.log");
  EXPECT_NE(log[0].find("CH 1 127.0.0.1 telnet "), std::string::npos) << log[0];
  EXPECT_NE(log[0].find(" program ended, exit status 0"), std::string::npos) << log[0];
  for (std::size_t i = 1; i < log.size(); ++i) {
    EXPECT_NE(log[i].find(" server stopped, hung up, program exit status 0"), std::string::npos)
        << log[i];
  }
}

std::vector<int> ChildrenOf(int parent) {
  return Processes([parent](int pid) { return ParentOf(pid) == parent; });
}

// How fast the connections are made is measured by make bench-serve.
TEST_F(ServeTest, TwoHundredConnectionsAtOnceAreAnsweredOrRefusedAndLeakNothing) {
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0"}, HoldingProgram()));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  const int descriptors = OpenDescriptors(server.pid());

  std::vector<std::unique_ptr<TcpCaller>> callers;
  for (int i = 0; i < 200; ++i)
    callers.push_back(std::make_unique<TcpCaller>(server.telnet_port()));

  // Every caller hears something: the welcome screen on a line, the busy line or a refusal.
  int on_line = 0, busy = 0, refused = 0;
  for (auto& caller : callers) {
    ASSERT_TRUE(caller->connected());
    bool answered = WaitUntil([&] {
      caller->TakeWaiting();
      return caller->Received().find(kWelcome) != std::string::npos || caller->Ended();
    }, kHangGuard);
    ASSERT_TRUE(answered) << caller->Received();
    if (caller->Received().find(kWelcome) != std::string::npos) {
      ++on_line;
    } else if (caller->Received().find("All lines are busy, please call again.\r\n") !=
               std::string::npos) {
      ++busy;
    } else {
      EXPECT_TRUE(caller->Received() ==
                      "Too many connections from your address, please call again "
                      "later.\r\n" ||
                  caller->Received() ==
                      "Too many calls from your address this minute, please call "
                      "again later.\r\n")
          << caller->Received();
      ++refused;
    }
  }
  EXPECT_EQ(on_line, 2);
  EXPECT_GE(busy, 1);
  EXPECT_LE(on_line + busy, 20);  // new connections a minute from one address
  EXPECT_EQ(on_line + busy + refused, 200);

  // The server keeps answering: once the lines are free, a caller from another address gets one.
  callers.clear();
  ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(server.pid()).empty(); }, kHangGuard));
  TcpCaller other(server.telnet_port(), 0, "127.0.0.2");
  EXPECT_TRUE(other.WaitToReceive(kWelcome, kHangGuard)) << other.Received();
  other.HangUp();

  EXPECT_TRUE(WaitUntil([&] {
    return OpenDescriptors(server.pid()) == descriptors && ChildrenOf(server.pid()).empty();
  }, kHangGuard)) << OpenDescriptors(server.pid())
      << " descriptors open, " << descriptors << " at the start";
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  EXPECT_EQ(ProcessesIn(board), std::vector<int>{});
  // The operator hears of the refusals in a few notes, not in one a connection.
  std::string notes = server.Notes();
  int noted = 0, told = 0;
  std::istringstream note_lines(notes);
  for (std::string note; std::getline(note_lines, note);) {
    // "refused N connection(s) from 127.0.0.1: over its limits"
    std::size_t at = note.find("refused ");
    if (at == std::string::npos) continue;
    std::size_t digits = at + 8, after = note.find_first_not_of("0123456789", digits);
    if (after == digits || after == std::string::npos) continue;
    std::string rest = note.substr(after);
    if (rest.starts_with(" connections from 127.0.0.1: over its limits") ||
        rest.starts_with(" connection from 127.0.0.1: over its limits")) {
      noted += std::stoi(note.substr(digits, after - digits));
      ++told;
    }
  }
  EXPECT_EQ(noted, refused) << notes;
  EXPECT_LE(told, 3) << notes;
}

TEST_F(ServeTest, CrashingProgramsLeftoverChildrenAndGarbageDoNotStopTheServer) {
  // On line 1 a program that crashes at the caller's first key; on line 2 one that leaves a
  // child running.
  ServerProcess server(
      board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0"},
                  {"sh", "-c",
                   "if [ $1 = 1 ]; then printf one >&3; head -c 1 <&3 >/dev/null; kill -SEGV $$; "
                   "fi; sleep 300 & " +
                       kBinary + " $1 show welcome.txt; head -c 1 <&3 >/dev/null",
                   "sh", "{line}"}));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  TcpCaller crashing(server.telnet_port());
  ASSERT_TRUE(crashing.WaitToReceive("one", kHangGuard)) << crashing.Received();
  TcpCaller leaving(server.telnet_port());
  ASSERT_TRUE(leaving.WaitToReceive(kWelcome, kHangGuard)) << leaving.Received();

  crashing.Type("x");
  EXPECT_TRUE(crashing.HungUp(kHangGuard)) << crashing.Received();
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard));
  EXPECT_NE(BbsLog()[0].find("CH 1 127.0.0.1 telnet "), std::string::npos) << BbsLog()[0];
  EXPECT_NE(BbsLog()[0].find(" program ended, killed by signal 11"), std::string::npos)
      << BbsLog()[0];

  // Garbage from a caller: broken commands, a subnegotiation that never ends, bytes 255.
  std::string garbage = "\xff\xfa\x1f\x01";
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 37) & 0xff);
  leaving.Type(garbage);
  EXPECT_TRUE(leaving.HungUp(kHangGuard)) << leaving.Received();
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 2; }, kHangGuard));
  EXPECT_NE(BbsLog()[1].find("CH 2 127.0.0.1 telnet "), std::string::npos) << BbsLog()[1];
  // The server itself runs in the board's directory too; the child left running does not.
  EXPECT_TRUE(
      WaitUntil([&] { return ProcessesIn(board) == std::vector<int>{server.pid()}; }, kHangGuard))
      << ProcessesIn(board).size() << " processes in the board's directory";

  // Garbage in place of SSH.
  TcpCaller not_ssh(server.ssh_port());
  not_ssh.Type(std::string(3000, '\x07') + "\r\n");
  EXPECT_TRUE(not_ssh.HungUp(kHangGuard));

  TcpCaller later(server.telnet_port());
  EXPECT_TRUE(later.WaitToReceive("one", kHangGuard)) << later.Received();
  // A second SIGTERM hangs the calls up at once, without the 30 seconds' grace.
  ::kill(server.pid(), SIGTERM);
  ASSERT_TRUE(
      WaitUntil([&] { return server.Notes().find("stopping") != std::string::npos; }, kHangGuard));
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  EXPECT_TRUE(
      later.WaitToReceive("The board is closing now, please call again later.\r\n", kHangGuard));
}

TEST_F(ServeTest, KeysTypedReachTheProgramAsItExpectsThemAndAnIdleCallerIsHungUp) {
  ServerProcess server(
      board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--idle", "0.02",
                   "--charset", "cp437"},
                  {"sh", "-c", "printf ready >&3; head -c 4 <&3 > typed-$1", "sh", "{line}"}));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  {
    TmuxSession telnet(TelnetTo(server.telnet_port()), temp.path() / "telnet");
    ASSERT_TRUE(telnet.WaitForOutput("ready", kHangGuard)) << telnet.Output();
    TmuxSession ssh(SshTo(server.ssh_port()), temp.path() / "ssh");
    ASSERT_TRUE(ssh.WaitForOutput("ready", kHangGuard)) << ssh.Output();
    // Enter reaches the program as CR, with nothing of the protocols between the keys.
    telnet.Type("ab\xff");
    telnet.Type("\r");
    ssh.Type("xyz\r");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "typed-1") == "ab\xff\r"; }, kHangGuard))
        << ReadFile(board / "typed-1");
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "typed-2") == "xyz\r"; }, kHangGuard))
        << ReadFile(board / "typed-2");
  }
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 2; }, kHangGuard));

  TcpCaller idle(server.telnet_port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.WaitToReceive("\r\nNo key pressed for too long: hanging up.\r\n", kHangGuard))
      << idle.Received();
  EXPECT_TRUE(idle.HungUp(kHangGuard));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);  // 0.02 minutes
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 3; }, kHangGuard));
  EXPECT_NE(BbsLog()[2].find(" idle too long, hung up, program exit status 0"), std::string::npos)
      << BbsLog()[2];
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, AMegabyteOfEveryByteValueCrossesSshBothWaysWithoutLoss) {
  constexpr int kBytes = 1 << 20;
  std::string bytes;
  for (int i = 0; i < kBytes; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  WriteFile(temp.path() / "sent", bytes);
  const std::string echo = "head -c " + std::to_string(kBytes) + " <&3 >&3";
  // A program that reads at once, and one that starts reading only after the caller has sent
  // far more than the server reads ahead for it: what was held back still comes, in order.
  for (const std::string& program : {echo, "sleep 2; " + echo}) {
    SCOPED_TRACE(program);
    ServerProcess server(board, With({"--ssh", "127.0.0.1:0"}, {"sh", "-c", program}));
    ASSERT_NE(server.ssh_port(), 0) << server.Notes();
    // No terminal: the channel carries the bytes as they are.
    Shell(
        "timeout 60 ssh -T -F /dev/null -o StrictHostKeyChecking=no -o "
        "UserKnownHostsFile=/dev/null -o LogLevel=QUIET -p " +
        std::to_string(server.ssh_port()) + " guest@127.0.0.1 < " +
        (temp.path() / "sent").string() + " > " + (temp.path() / "received").string());
    std::string received = ReadFile(temp.path() / "received");
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
    EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  }
}

// OpenSSH's client signing in without a terminal of its own: the password comes from an
// askpass script. Gives what the caller received, and the client's exit status.
std::pair<std::string, int> SshCall(const std::filesystem::path& folder, int port,
                                    const std::string& user, const std::string& how) {
  std::filesystem::path askpass = folder / "askpass";
  std::string out =
      Shell("SSH_ASKPASS=" + askpass.string() +
            " SSH_ASKPASS_REQUIRE=force DISPLAY=none timeout 20 " + SshTo(port, user) +
            " -o NumberOfPasswordPrompts=1 " + how + " </dev/null; echo \" exit=$?\"");
  std::size_t at = out.rfind(" exit=");
  return {out.substr(0, at), std::atoi(out.c_str() + at + 6)};
}

TEST_F(ServeTest, WithAnSshUsersFileOnlyItsNamesSignInWithTheirPasswordOrKey) {
  std::filesystem::path key = temp.path() / "alice_key";
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  auto data = std::make_unique<crypt_data>();
  std::string hash = crypt_r("tide", "$6$harbour$", data.get());
  WriteFile(board / "ssh-users", "sysop " + hash + "\nalice " + ReadFile(key.string() + ".pub"));
  std::filesystem::path askpass = temp.path() / "askpass";
  auto answer = [&](const std::string& password) {
    WriteFile(askpass, "#!/bin/sh\necho " + password + "\n");
    std::filesystem::permissions(askpass, std::filesystem::perms::owner_all);
  };
  ServerProcess server(board, {"--ssh", "127.0.0.1:0", "--ssh-users", "ssh-users", "--", kBinary,
                               "{line}", "show", "welcome.txt"});
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string password = "-o PreferredAuthentications=password";
  const std::string by_key =
      "-o PreferredAuthentications=publickey -o IdentitiesOnly=yes -i " + key.string();

  answer("tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password),
            std::make_pair(kWelcome, 0));
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "alice", by_key), std::make_pair(kWelcome, 0));
  // The right password for another name, a wrong one, a key for another name, no key at all.
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "alice", password).second, 255);
  answer("Tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password).second, 255);
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", by_key).second, 255);
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "guest",
                    "-o PreferredAuthentications=none,keyboard-interactive")
                .second,
            255);
  EXPECT_EQ(BbsLog().size(), 2u) << ReadFile(board / "NET/bbs.log");
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, ClientsThatKnowOnlyEcdsaOrRsaHostKeysGetInAndFindTheBoardsOwnKey) {
  ServerProcess server(board, {"--ssh", "127.0.0.1:0", "--", kBinary, "{line}", "show",
                               "welcome.txt"});
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  struct Case {
    const char* algorithm;
    const char* file;
    const char* bits;  // as ssh-keygen -l counts them
  } cases[] = {{"ssh-ed25519", "ssh_host_ed25519_key", "256 "},
               {"ecdsa-sha2-nistp256", "ssh_host_ecdsa_key", "256 "},
               {"rsa-sha2-256", "ssh_host_rsa_key", "3072 "},
               {"rsa-sha2-512", "ssh_host_rsa_key", "3072 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.algorithm);
    std::filesystem::path key = board / c.file;
    ASSERT_TRUE(std::filesystem::exists(key));
    std::string listed = Shell("ssh-keygen -l -f " + key.string());
    EXPECT_TRUE(listed.starts_with(c.bits));
    // The fingerprint the server said at the start is the one ssh-keygen gives.
    std::string kind = c.file == std::string("ssh_host_ed25519_key") ? "ed25519"
                       : c.file == std::string("ssh_host_ecdsa_key") ? "ECDSA"
                                                                     : "RSA";
    std::string said = SaidFingerprint(server, kind);
    EXPECT_FALSE(said.empty()) << server.Notes();
    EXPECT_NE(listed.find(" " + said + " "), std::string::npos) << listed << server.Notes();
    EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The client knows the board by the key in the board's file alone, and checks it strictly.
    std::filesystem::path known = temp.path() / "known_hosts";
    WriteFile(known, "[127.0.0.1]:" + std::to_string(server.ssh_port()) + " " +
                         Shell("ssh-keygen -y -f " + key.string()));
    std::string got = Shell(
        "timeout 20 ssh -tt -F /dev/null -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
        known.string() + " -o HostKeyAlgorithms=" + c.algorithm + " -o LogLevel=ERROR -p " +
        std::to_string(server.ssh_port()) + " guest@127.0.0.1 </dev/null 2>&1");
    EXPECT_EQ(got, kWelcome);
  }
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, TelnetCommandsReachTheProgramAsKeysAndEveryListenerGivenAnswers) {
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--telnet", "127.0.0.1:0", "--ssh",
                                    "127.0.0.1:0", "--ssh", "127.0.0.1:0"},
                                   {"sh", "-c", "printf ready >&3; head -c 5 <&3 > typed-$1", "sh",
                                    "{line}"}));
  ASSERT_EQ(server.telnet_ports().size(), 2u) << server.Notes();
  ASSERT_EQ(server.ssh_ports().size(), 2u) << server.Notes();
  {
    // The real client's own commands, given at its prompt (Ctrl-] brings it up).
    TmuxSession telnet(TelnetTo(server.telnet_ports()[1]), temp.path() / "telnet");
    ASSERT_TRUE(telnet.WaitForOutput("ready", kHangGuard)) << telnet.Output();
    int prompts = 0;
    for (const char* command : {"ayt", "ip", "ec", "el", "brk"}) {
      telnet.Type("\x1d");
      ++prompts;
      ASSERT_TRUE(WaitUntil([&] {
        std::string bytes = telnet.Output();
        std::size_t count = 0;
        for (std::size_t at = bytes.find("telnet> "); at != std::string::npos;
             at = bytes.find("telnet> ", at + 1)) {
          ++count;
        }
        return count == static_cast<std::size_t>(prompts);
      }, kHangGuard)) << telnet.Output();
      telnet.Type(std::string("send ") + command + "\r");
      if (std::string(command) == "ayt") {
        EXPECT_TRUE(telnet.WaitForOutput("[Yes]", kHangGuard)) << telnet.Output();
      }
    }
    telnet.Type("x");
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(board / "typed-1") == "\x03\b\x15\x03x"; }, kHangGuard))
        << ReadFile(board / "typed-1");
  }
  TcpCaller first_telnet(server.telnet_ports()[0]);
  EXPECT_TRUE(first_telnet.WaitToReceive("ready", kHangGuard)) << first_telnet.Received();
  for (std::uint16_t port : server.ssh_ports()) {
    TcpCaller ssh(port);
    EXPECT_TRUE(ssh.WaitToReceive("SSH-2.0-", kHangGuard)) << port;
  }
  first_telnet.HangUp();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

// The server's resident memory in KiB.
long ResidentKib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST_F(ServeTest, TelnetCallersWhoAskWithoutEndAndReadNothingAreCutOffAndLogged) {
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--grace", "0"}, HoldingProgram()));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  const long memory = ResidentKib(server.pid());
  // IAC WILL for an option the server refuses: every three bytes ask for a three-byte DONT.
  std::string asking;
  for (int i = 0; i < 10000; ++i) asking += "\xff\xfb\x63";
  constexpr std::size_t kFlood = 64 << 20;  // far more than the server may keep for a caller
  // One caller on a line, one still being answered (the negotiation), from other addresses.
  TcpCaller on_line(server.telnet_port(), 4096, "127.0.0.1");
  ASSERT_TRUE(on_line.WaitToReceive(kWelcome, kHangGuard)) << on_line.Received();
  TcpCaller answering(server.telnet_port(), 4096, "127.0.0.2");
  for (TcpCaller* caller : {&on_line, &answering}) {
    EXPECT_TRUE(caller->Flood(asking, kFlood, kHangGuard)) << "the server took it all";
    EXPECT_TRUE(caller->HungUp(kHangGuard));
  }
  // Well below the flood (a sanitizer's allocator keeps freed memory a while).
  EXPECT_LT(ResidentKib(server.pid()) - memory, 32 * 1024) << memory << " KiB at the start";
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard))
      << ReadFile(board / "NET/bbs.log");
  EXPECT_NE(BbsLog()[0].find(" caller cut off, it asked for "), std::string::npos) << BbsLog()[0];
  EXPECT_TRUE(WaitUntil([&] {
    return server.Notes().find("telnet caller 127.0.0.2 cut off before the call was set up: it "
                               "asked for ") != std::string::npos;
  }, kHangGuard)) << server.Notes();
  EXPECT_NE(server.Notes().find("telnet caller 127.0.0.1 on line 1 cut off: it asked for "),
            std::string::npos)
      << server.Notes();
  // The server goes on answering.
  TcpCaller next(server.telnet_port(), 0, "127.0.0.3");
  EXPECT_TRUE(next.WaitToReceive(kWelcome, kHangGuard)) << next.Received();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, SilentConnectionsFromManyAddressesDoNotShutTheDoorOnANewOne) {
  ServerProcess server(board, {"--ssh", "127.0.0.1:0", "--telnet", "127.0.0.1:0", "--", kBinary,
                               "{line}", "show", "welcome.txt"});
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  // 210 connections, three from each of 70 addresses, that never sign in.
  std::vector<std::unique_ptr<TcpCaller>> silent;
  for (int i = 0; i < 210; ++i) {
    std::string from = "127.0.1." + std::to_string(10 + i / 3);
    silent.push_back(std::make_unique<TcpCaller>(server.ssh_port(), 0, from.c_str()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Each has been answered or refused before the new callers come.
  for (auto& caller : silent) {
    ASSERT_TRUE(WaitUntil([&] {
      caller->TakeWaiting();
      return caller->Received().find("SSH-2.0-") != std::string::npos || caller->Ended();
    }, kHangGuard));
  }
  std::string got = Shell("timeout 20 " + SshTo(server.ssh_port()) +
                          " -b 127.0.2.1 </dev/null 2>&1");
  EXPECT_EQ(got, kWelcome) << server.Notes();
  TcpCaller telnet(server.telnet_port(), 0, "127.0.2.2");
  EXPECT_TRUE(telnet.WaitToReceive(kWelcome, kHangGuard)) << telnet.Received();
  // Some of the second and third connections were refused early, and the operator hears so.
  int refused = 0;
  for (auto& caller : silent) refused += caller->Ended() ? 1 : 0;
  EXPECT_GT(refused, 0);
  silent.clear();
  EXPECT_TRUE(
      WaitUntil([&] { return server.Notes().find("refused ") != std::string::npos; }, kHangGuard))
      << server.Notes();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

int Threads(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

// A screen of 23 KB in colours, more than a caller takes in one read.
std::string LongScreen() {
  std::string screen;
  for (int row = 0; row < 300; ++row) {
    screen += "\x1b[1;3" + std::to_string(row % 8) + "m";
    for (int column = 0; column < 70; ++column)
      screen += static_cast<char>('a' + (row + column) % 26);
    screen += "\r\n";
  }
  return screen;
}

TEST_F(ServeTest, SshCallersWhoHangUpMidScreenEndTheirCallsAtOnceManyInARow) {
  WriteFile(board / "long.txt", LongScreen());
  ServerProcess server(board, With({"--ssh", "127.0.0.1:0", "--per-minute", "1000"},
                                   {"sh", "-c", kBinary + " $1 show long.txt && head -c 1 <&3",
                                    "sh", "{line}"}));
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string hang_ups = "/usr/bin/python3 " KOVA_SOURCE_DIR "/tests/ssh_hang_ups.py " +
                               std::to_string(server.ssh_port()) + " ";
  const std::string log = " " + (board / "NET" / "bbs.log").string() + " 2>&1; echo status=$?";
  // What the server holds once a call is over (a sanitizer's runtime may start a thread of its
  // own with the first call).
  ASSERT_NE(Shell(hang_ups + "1" + log).find("status=0"), std::string::npos);
  const int at_start = Threads(server.pid());
  ASSERT_TRUE(WaitUntil([&] {
    return ChildrenOf(server.pid()).empty() && Threads(server.pid()) <= at_start + 1;
  }, kHangGuard));
  // The call's own thread ends a moment after its line is logged, and may still hold its
  // descriptors here: what the calls leave must not pass this, whether it was counted or not.
  const int descriptors = OpenDescriptors(server.pid());
  const int threads = Threads(server.pid());
  // By closing the channel, the transport or with a reset, while the screen is held back.
  std::string calls = Shell(hang_ups + "30" + log);
  EXPECT_NE(calls.find("29 reset "), std::string::npos) << calls << server.Notes();
  EXPECT_NE(calls.find("status=0"), std::string::npos) << calls;
  for (const std::string& line : BbsLog()) {
    EXPECT_NE(line.find(" caller hung up, program exit status "), std::string::npos) << line;
  }
  // Every line is free, and nothing of the calls is left in the server.
  EXPECT_TRUE(WaitUntil([&] {
    return OpenDescriptors(server.pid()) <= descriptors && Threads(server.pid()) <= threads &&
           ChildrenOf(server.pid()).empty();
  }, kHangGuard)) << OpenDescriptors(server.pid()) << " descriptors open, " << descriptors
      << " at the start; " << Threads(server.pid()) << " threads, " << threads << " at the start";
  TcpCaller next(server.ssh_port());
  EXPECT_TRUE(next.WaitToReceive("SSH-2.0-", kHangGuard)) << next.Received();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

// A screen with a CP437 box in colour: the box's bytes, and how a UTF-8 terminal draws them.
const std::string kBoxScreen =
    "\x03"
    "4\xc9\xcd\xcd\xbb\x03"
    "0\r\n\x03"
    "4\xc8\xcd\xcd\xbc\x03"
    "0\r\n";
const std::string kBoxInCp437 = "\xc9\xcd\xcd\xbb";
const std::string kBoxInUtf8 = "\u2554\u2550\u2550\u2557";

// A program that notes the caller's charset, shows the box and keeps the caller's first key.
std::vector<std::string> BoxProgram() {
  return {"sh", "-c",
          "env | grep ^KOVA_CALLER_CHARSET= > charset-$1; " + kBinary +
              " \"$1\" show box.ans && head -c 1 <&3 > typed-$1",
          "sh", "{line}"};
}

TEST_F(ServeTest, EachCallerGetsTheBoxInTheCharsetOfItsTerminal) {
  WriteFile(board / "box.ans", kBoxScreen);
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--lines",
                                    "1-1"},
                                   BoxProgram()));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  const std::string telnet_to = "open 127.0.0.1 " + std::to_string(server.telnet_port()) + "\r";
  struct Case {
    std::string name, command;
    std::vector<std::string> keys;  // typed before the call, at the client's own prompt
    std::string charset;            // as the program is told it
    bool probed;                    // whether the server asked where the cursor is
  } cases[] = {
      {"ssh-utf8", "env LANG=C.UTF-8 " + SshTo(server.ssh_port()) + " -o SendEnv=LANG", {}, "utf-8",
       false},
      {"ssh-c", "env LANG=C " + SshTo(server.ssh_port()) + " -o SendEnv=LANG", {}, "cp437", false},
      {"ssh-silent", SshTo(server.ssh_port()), {}, "cp437", false},
      // inetutils telnet sends a variable of its environment only once it is defined.
      {"telnet-environ-utf8", "telnet", {"environ define LANG C.UTF-8\r", telnet_to}, "utf-8",
       false},
      {"telnet-environ-c", "telnet", {"environ define LANG C\r", telnet_to}, "cp437", false},
      // Without a locale from the client: tmux draws the probe's character in one column.
      {"telnet-probed", TelnetTo(server.telnet_port()), {}, "utf-8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((board / "charset-1").c_str());
    std::remove((board / "typed-1").c_str());
    TmuxSession caller(c.command, temp.path() / (c.name));
    for (const std::string& keys : c.keys) {
      ASSERT_TRUE(WaitUntil([&] { return caller.Screen().find("telnet>") != std::string::npos; },
                            kHangGuard))
          << caller.Screen();
      caller.Type(keys);
      if (keys.starts_with("environ")) {
        ASSERT_TRUE(WaitUntil([&] {
          std::string screen = caller.Screen();
          return screen.find("telnet>") != screen.rfind("telnet>");
        }, kHangGuard)) << caller.Screen();
      }
    }
    const std::string& box = c.charset == "utf-8" ? kBoxInUtf8 : kBoxInCp437;
    ASSERT_TRUE(caller.WaitForOutput(box, kHangGuard)) << caller.Output();
    EXPECT_EQ(ReadFile(board / "charset-1"), "KOVA_CALLER_CHARSET=" + c.charset + "\n");
    EXPECT_EQ(caller.Output().find(c.charset == "utf-8" ? kBoxInCp437 : kBoxInUtf8),
              std::string::npos);
    EXPECT_EQ(caller.Output().find("\x1b[6n") != std::string::npos, c.probed) << caller.Output();
    if (c.charset == "utf-8") {
      EXPECT_NE(caller.Screen().find("\u2554\u2550\u2550\u2557"), std::string::npos)
          << caller.Screen();
      // The caller's UTF-8 reaches the program in CP437.
      caller.Type("\u00e9");
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "typed-1") == "\x82"; }, kHangGuard))
          << ReadFile(board / "typed-1");
    } else {
      caller.Type("x");
      EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "typed-1") == "x"; }, kHangGuard));
    }
    ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(server.pid()).empty(); }, kHangGuard));
  }

  // A raw TCP link answers no negotiation: it is neither probed nor converted.
  TcpCaller raw(server.telnet_port());
  ASSERT_TRUE(raw.WaitToReceive(kBoxInCp437, kHangGuard)) << raw.Received();
  EXPECT_EQ(raw.Received().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(ReadFile(board / "charset-1"), "KOVA_CALLER_CHARSET=cp437\n");
  raw.HangUp();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, CharsetOnTheCommandLineHoldsForEveryCaller) {
  WriteFile(board / "box.ans", kBoxScreen);
  for (std::string charset : {"cp437", "utf-8"}) {
    SCOPED_TRACE(charset);
    ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0",
                                      "--lines", "1-1", "--charset", charset},
                                     BoxProgram()));
    ASSERT_NE(server.ssh_port(), 0) << server.Notes();
    const std::string& box = charset == "utf-8" ? kBoxInUtf8 : kBoxInCp437;
    for (const std::string& command :
         {"env LANG=C.UTF-8 " + SshTo(server.ssh_port()) + " -o SendEnv=LANG",
          TelnetTo(server.telnet_port())}) {
      std::remove((board / "charset-1").c_str());
      TmuxSession caller(command, temp.path() / (charset + "-" + command.substr(0, 3)));
      ASSERT_TRUE(caller.WaitForOutput(box, kHangGuard)) << caller.Output();
      EXPECT_EQ(caller.Output().find("\x1b[6n"), std::string::npos) << caller.Output();
      EXPECT_EQ(ReadFile(board / "charset-1"), "KOVA_CALLER_CHARSET=" + charset + "\n");
      caller.Type("x");
      ASSERT_TRUE(WaitUntil([&] { return ChildrenOf(server.pid()).empty(); }, kHangGuard));
    }
    TcpCaller raw(server.telnet_port());
    EXPECT_TRUE(raw.WaitToReceive(box, kHangGuard)) << raw.Received();
    raw.HangUp();
    EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  }
}

TEST_F(ServeTest, AResizedWindowReachesTheProgramWhileTheCallGoesOn) {
  // A program not built on the line toolkit: it reads the size reports as text lines.
  ServerProcess server(
      board, With({"--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--grace", "0"},
                  {"sh", "-c",
                   "printf ready >&3; while read columns rows <&4; do "
                   "echo \"$columns $rows\" >> window-$1; done",
                   "sh", "{line}"}));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  TmuxSession telnet(TelnetTo(server.telnet_port()), temp.path() / "telnet");
  ASSERT_TRUE(telnet.WaitForOutput("ready", kHangGuard)) << telnet.Output();
  TmuxSession ssh(SshTo(server.ssh_port()), temp.path() / "ssh");
  ASSERT_TRUE(ssh.WaitForOutput("ready", kHangGuard)) << ssh.Output();
  for (const auto& [caller, line] : {std::pair{&telnet, "1"}, std::pair{&ssh, "2"}}) {
    SCOPED_TRACE(line);
    std::filesystem::path reports = board / (std::string("window-") + line);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(reports) == "80 25\n"; }, kHangGuard))
        << ReadFile(reports);
    caller->Resize(100, 30);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(reports) == "80 25\n100 30\n"; }, kHangGuard))
        << ReadFile(reports);
    caller->Resize(132, 43);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(reports) == "80 25\n100 30\n132 43\n"; }, kHangGuard))
        << ReadFile(reports);
  }
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

// The server's output and exit status when it is started in the board and ends by itself.
std::pair<std::string, int> ServeOnce(const std::filesystem::path& board,
                                      const std::string& arguments) {
  std::string out = Shell("cd " + ShellQuoted(board.string()) + " && timeout 20 " + kBinary +
                          " serve " + arguments + " 2>&1 </dev/null; echo \" exit=$?\"");
  std::size_t at = out.rfind(" exit=");
  return {out.substr(0, at), std::atoi(out.c_str() + at + 6)};
}

TEST_F(ServeTest, AProgramThatCannotBeRunStopsTheStartNamingIt) {
  WriteFile(board / "not-a-program", "echo hi\n");
  std::filesystem::permissions(board / "not-a-program", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  struct Case {
    std::string program, expected;
  } cases[] = {
      {"kova-lne {line} show welcome.txt",
       "kova-line: serve: the line program \"kova-lne\" is not found on PATH\n"},
      {"./door{line}", "kova-line: serve: the line program \"./door1\" does not exist\n"},
      {"./not-a-program",
       "kova-line: serve: the line program \"./not-a-program\" may not be run (not an "
       "executable file)\n"},
      {"/tmp", "kova-line: serve: the line program \"/tmp\" may not be run (not an executable "
               "file)\n"},
  };
  for (const Case& c : cases) {
    auto [out, status] = ServeOnce(board, "--telnet 127.0.0.1:0 -- " + c.program);
    EXPECT_EQ(status, 64) << c.program;
    EXPECT_EQ(out, c.expected + "Try 'kova-line serve --help' for more information.\n")
        << c.program;
  }
  // Found on PATH, or by its path from the main directory, it starts.
  std::filesystem::copy_file("/bin/true", board / "door1");
  ServerProcess server(board, {"--telnet", "127.0.0.1:0", "--", "./door{line}"});
  EXPECT_NE(server.telnet_port(), 0) << server.Notes();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

// A program that says it is ready and keeps the first key it gets.
std::vector<std::string> KeyKeepingProgram() {
  return {"sh", "-c",
          "env | grep ^KOVA_ | sort > caller-$1.env; printf 'ready\\r\\n' >&3; "
          "head -c 1 <&3 > key-$1",
          "sh", "{line}"};
}

TEST_F(ServeTest, DropbearAndPuttyClientsGetInToTheDefaultSetUpAndTheirKeysReachTheProgram) {
  ServerProcess server(board, With({"--ssh", "127.0.0.1:0", "--lines", "1-2"},
                                   KeyKeepingProgram()));
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string port = std::to_string(server.ssh_port());
  std::string fingerprint = SaidFingerprint(server, "ed25519");
  ASSERT_FALSE(fingerprint.empty()) << server.Notes();
  // dbclient accepts the host key unasked with -y; plink is given the fingerprint the server
  // said, as an operator would give it to callers.
  TmuxSession dropbear("dbclient -y -p " + port + " guest@127.0.0.1", temp.path() / "dbclient");
  ASSERT_TRUE(dropbear.WaitForOutput("ready\r\n", kHangGuard))
      << dropbear.Output() << server.Notes();
  TmuxSession putty("plink -ssh -P " + port + " -hostkey " + fingerprint + " caller@127.0.0.1",
                    temp.path() / "plink");
  // plink asks for Return after every sign-in whose prompts it showed in the terminal, of
  // any server ("Using username"); that key is plink's own, and the next reaches the program.
  ASSERT_TRUE(putty.WaitForOutput("Access granted. Press Return to begin session.", kHangGuard))
      << putty.Output();
  putty.Type("\r");
  ASSERT_TRUE(putty.WaitForOutput("ready\r\n", kHangGuard)) << putty.Output();
  dropbear.Type("d");
  putty.Type("p");
  EXPECT_TRUE(WaitUntil([&] {
    return ReadFile(board / "key-1") + ReadFile(board / "key-2") == "dp" ||
           ReadFile(board / "key-1") + ReadFile(board / "key-2") == "pd";
  }, kHangGuard)) << ReadFile(board / "key-1") << "|" << ReadFile(board / "key-2");
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 2; }, kHangGuard))
      << ReadFile(board / "NET/bbs.log");
  for (const std::string& line : BbsLog()) {
    EXPECT_NE(line.find(" program ended, exit status 0"), std::string::npos) << line;
  }
  std::string users = ReadFile(board / "caller-1.env") + ReadFile(board / "caller-2.env");
  EXPECT_NE(users.find("KOVA_CALLER_USER=guest\n"), std::string::npos) << users;
  EXPECT_NE(users.find("KOVA_CALLER_USER=caller\n"), std::string::npos) << users;
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, ANameAndATerminalTypeWithControlBytesReachTheProgramCleanedAlike) {
  ServerProcess server(board, With({"--ssh", "127.0.0.1:0"},
                                   {"sh", "-c", "env | grep ^KOVA_ | sort > caller-$1.env", "sh",
                                    "{line}"}));
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  struct Case {
    std::string user, terminal;
    std::string expected_user, expected_terminal;
  } cases[] = {
      {"ev\r\nil\x1b[2J", "xterm\x1b]0;owned\x07", "evil[2J", "xterm]0;owned"},
      {std::string(100, 'n'), std::string(100, 't'), std::string(64, 'n'), std::string(64, 't')},
  };
  for (const Case& c : cases) {
    std::remove((board / "caller-1.env").c_str());
    // Through the environment, as no quoting of a shell's carries a line end unharmed.
    ::setenv("SERVE_TEST_USER", c.user.c_str(), 1);
    ::setenv("SERVE_TEST_TERMINAL", c.terminal.c_str(), 1);
    std::string command = SshTo(server.ssh_port(), "x");
    command.replace(command.find("x@127.0.0.1"), 11, "-l \"$SERVE_TEST_USER\" 127.0.0.1");
    Shell("TERM=\"$SERVE_TEST_TERMINAL\" timeout 20 " + command + " </dev/null");
    std::string env = ReadFile(board / "caller-1.env");
    EXPECT_NE(env.find("\nKOVA_CALLER_TERMINAL=" + c.expected_terminal + "\n"), std::string::npos)
        << env;
    EXPECT_NE(env.find("\nKOVA_CALLER_USER=" + c.expected_user + "\n"), std::string::npos) << env;
  }
  ::unsetenv("SERVE_TEST_USER");
  ::unsetenv("SERVE_TEST_TERMINAL");
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, KeyAndUsersFilesOfAnotherUserOrOpenToOthersStopTheStartNamingTheFile) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs the superuser";
  // The keys are made by a first start.
  {
    ServerProcess first(board, {"--ssh", "127.0.0.1:0", "--", "true"});
    ASSERT_NE(first.ssh_port(), 0) << first.Notes();
  }
  auto data = std::make_unique<crypt_data>();
  WriteFile(board / "ssh-users",
            std::string("sysop ") + crypt_r("tide", "$6$harbour$", data.get()) + "\n");
  ::chmod((board / "ssh-users").c_str(), 0600);
  struct Case {
    std::string file;
    mode_t mode;
    uid_t owner;
    std::string expected;
  } cases[] = {
      {"ssh_host_ed25519_key", 0600, 65534, " is owned by another user"},
      {"ssh_host_rsa_key", 0604, 0, " may be read or written by others"},
      {"ssh-users", 0600, 65534, " is owned by another user"},
      {"ssh-users", 0620, 0, " may be written by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::path file = board / c.file;
    ASSERT_EQ(::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    auto [out, status] =
        ServeOnce(board, "--ssh 127.0.0.1:0 --ssh-users ssh-users -- " + kBinary + " {line}");
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(file.string() + c.expected), std::string::npos) << out;
    EXPECT_EQ(out.find("ssh callers on"), std::string::npos) << out;
    ASSERT_EQ(::chown(file.c_str(), 0, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  }
}

// The askpass script that answers OpenSSH's password prompt.
void AnswerPasswords(const std::filesystem::path& folder, const std::string& password) {
  WriteFile(folder / "askpass", "#!/bin/sh\necho " + password + "\n");
  std::filesystem::permissions(folder / "askpass", std::filesystem::perms::owner_all);
}

std::string UsersLine(const std::string& user, const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  return user + " " + crypt_r(password.c_str(), "$6$harbour$", data.get());
}

TEST_F(ServeTest, AUsersFileWithCrOnlyLineEndsLetsEveryNameItListsIn) {
  WriteFile(board / "ssh-users", "# callers\r" + UsersLine("sysop", "tide") + "\r" +
                                     UsersLine("alice", "moon") + "\r");
  ServerProcess server(board, {"--ssh", "127.0.0.1:0", "--ssh-users", "ssh-users", "--", kBinary,
                               "{line}", "show", "welcome.txt"});
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string password = "-o PreferredAuthentications=password";
  AnswerPasswords(temp.path(), "tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password),
            std::make_pair(kWelcome, 0));
  AnswerPasswords(temp.path(), "moon");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "alice", password),
            std::make_pair(kWelcome, 0));
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

// The notes of failed sign-ins, one a line.
std::vector<std::string> FailedSignIns(const std::string& notes) {
  std::vector<std::string> lines;
  std::istringstream text(notes);
  for (std::string line; std::getline(text, line);) {
    if (line.find("failed SSH sign-in") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST_F(ServeTest, EachFailedSignInIsOneNoteInTheFormTheFail2banFilterMatches) {
  std::filesystem::path key = temp.path() / "stranger_key";
  Shell("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
  WriteFile(board / "ssh-users", UsersLine("sysop", "tide") + "\n");
  ServerProcess server(board, {"--ssh", "127.0.0.1:0", "--ssh-users", "ssh-users", "--", kBinary,
                               "{line}", "show", "welcome.txt"});
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string password = "-o PreferredAuthentications=password";
  AnswerPasswords(temp.path(), "Tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password).second, 255);
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "ev\x1b[2Jil", password).second, 255);
  // A key offered and refused is only a question; a signed one refused is a failure, but a
  // client signs only a key the server took, so the key here is only offered.
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop",
                    "-o PreferredAuthentications=publickey -o IdentitiesOnly=yes -i " +
                        key.string())
                .second,
            255);
  AnswerPasswords(temp.path(), "tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password),
            std::make_pair(kWelcome, 0));
  ASSERT_TRUE(WaitUntil([&] { return FailedSignIns(server.Notes()).size() >= 2; }, kHangGuard))
      << server.Notes();
  EXPECT_EQ(FailedSignIns(server.Notes()),
            (std::vector<std::string>{
                "kova-line serve: failed SSH sign-in from 127.0.0.1, method password, user "
                "\"sysop\"",
                "kova-line serve: failed SSH sign-in from 127.0.0.1, method password, user "
                "\"ev[2Jil\""}))
      << server.Notes();
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();

  // The filter the README shows finds both, and nothing else of the notes.
  WriteFile(temp.path() / "notes", server.Notes());
  std::string checked =
      Shell("timeout 60 fail2ban-regex " + ShellQuoted((temp.path() / "notes").string()) + " " +
            KOVA_SOURCE_DIR "/examples/fail2ban/kova-line-serve.conf 2>&1");
  EXPECT_NE(checked.find(" 2 matched, "), std::string::npos) << checked;
}

TEST_F(ServeTest, SighupReadsTheUsersFileAgainAndLeavesTheCallsAlone) {
  WriteFile(board / "ssh-users", UsersLine("sysop", "tide") + "\n");
  // The telnet caller's program waits for a key; the SSH callers' end at once.
  ServerProcess server(board, With({"--ssh", "127.0.0.1:0", "--telnet", "127.0.0.1:0",
                                    "--ssh-users", "ssh-users"},
                                   {"sh", "-c",
                                    "printf 'ready\\r\\n' >&3; [ $KOVA_CALLER_PROTOCOL = ssh ] || "
                                    "head -c 1 <&3 > key-$1",
                                    "sh", "{line}"}));
  ASSERT_NE(server.ssh_port(), 0) << server.Notes();
  const std::string password = "-o PreferredAuthentications=password";
  // A call on the line while the file changes.
  TcpCaller on_line(server.telnet_port());
  ASSERT_TRUE(on_line.WaitToReceive("ready\r\n", kHangGuard)) << on_line.Received();

  WriteFile(board / "ssh-users", UsersLine("alice", "moon") + "\n");
  ::kill(server.pid(), SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return server.Notes().find("SIGHUP: read the SSH users file") != std::string::npos;
  }, kHangGuard)) << server.Notes();
  AnswerPasswords(temp.path(), "moon");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "alice", password),
            std::make_pair(std::string("ready\r\n"), 0));
  AnswerPasswords(temp.path(), "tide");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "sysop", password).second, 255);

  // A file that cannot be read now leaves the list as it was.
  WriteFile(board / "ssh-users", "alice moon\n");
  ::kill(server.pid(), SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return server.Notes().find("the callers allowed before stay allowed") != std::string::npos;
  }, kHangGuard)) << server.Notes();
  EXPECT_NE(server.Notes().find("SIGHUP: " + (board / "ssh-users").string() + " line 1: "),
            std::string::npos)
      << server.Notes();
  AnswerPasswords(temp.path(), "moon");
  EXPECT_EQ(SshCall(temp.path(), server.ssh_port(), "alice", password),
            std::make_pair(std::string("ready\r\n"), 0));

  // The call went on through it all.
  on_line.Type("k");
  EXPECT_TRUE(on_line.HungUp(kHangGuard));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "key-1") == "k"; }, kHangGuard));
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}


// Every byte value once, in order.
std::string EveryByte() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  return bytes;
}

// A program that keeps what it is sent (256 bytes) and sends it back.
std::vector<std::string> EchoingProgram() {
  return {"sh", "-c",
          "env | grep ^KOVA_CALLER_ | sort > caller-$1.env; head -c 256 <&3 > got-$1; "
          "cat got-$1 >&3",
          "sh", "{line}"};
}

TEST_F(ServeTest, RloginCallersSignInWithTheirNameAndTerminalAndResizeTheirWindow) {
  ServerProcess server(board, With({"--rlogin", "127.0.0.1:0", "--lines", "1-1", "--grace", "0"},
                                   {"sh", "-c",
                                    "env | grep ^KOVA_CALLER_ | sort > caller-$1.env; " + kBinary +
                                        " $1 show welcome.txt; while read columns rows <&4; do "
                                        "echo \"$columns $rows\" >> window-$1; done",
                                    "sh", "{line}"}));
  ASSERT_NE(server.port("rlogin"), 0) << server.Notes();
  {
    // Debian's rlogin client, in a terminal, as a caller runs it.
    TmuxSession rlogin("rlogin -l alice -p " + std::to_string(server.port("rlogin")) + " 127.0.0.1",
                       temp.path() / "rlogin");
    ASSERT_TRUE(rlogin.WaitForOutput(kWelcome, kHangGuard)) << rlogin.Output();
    std::string environment = ReadFile(board / "caller-1.env");
    for (const char* expected :
         {"KOVA_CALLER_COLUMNS=80\n", "KOVA_CALLER_PROTOCOL=rlogin\n", "KOVA_CALLER_ROWS=25\n",
          "KOVA_CALLER_USER=alice\n", "KOVA_CALLER_CHARSET=cp437\n"}) {
      EXPECT_NE(environment.find(expected), std::string::npos) << expected << environment;
    }
    // The TERM of tmux's window, as the client took it from its terminal.
    EXPECT_TRUE(environment.find("KOVA_CALLER_TERMINAL=tmux") != std::string::npos ||
                environment.find("KOVA_CALLER_TERMINAL=screen") != std::string::npos)
        << environment;
    rlogin.Resize(100, 30);
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFile(board / "window-1") == "80 25\n100 30\n"; }, kHangGuard))
        << ReadFile(board / "window-1");
  }
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard));
  EXPECT_NE(BbsLog()[0].find("CH 1 127.0.0.1 rlogin "), std::string::npos) << BbsLog()[0];
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, RawAndRloginLinksCarryEveryByteValueBothWays) {
  ServerProcess server(
      board, With({"--raw", "127.0.0.1:0", "--rlogin", "127.0.0.1:0", "--lines", "1-1"},
                  EchoingProgram()));
  ASSERT_NE(server.port("raw"), 0) << server.Notes();
  WriteFile(temp.path() / "every-byte", EveryByte());
  // socat as a door server or another board links in: no negotiation, nothing added. The end
  // of its input does not end the link (shut-none); the board hanging up does.
  std::string echoed = Shell("timeout 20 socat -t 15 - TCP:127.0.0.1:" +
                             std::to_string(server.port("raw")) + ",shut-none < " +
                             (temp.path() / "every-byte").string());
  EXPECT_TRUE(echoed == EveryByte()) << echoed.size() << " bytes";
  EXPECT_TRUE(ReadFile(board / "got-1") == EveryByte());
  EXPECT_NE(ReadFile(board / "caller-1.env").find("KOVA_CALLER_PROTOCOL=raw\n"),
            std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard));

  // An rlogin client of our own: its opening, then the bytes.
  TcpCaller rlogin(server.port("rlogin"));
  rlogin.Type(std::string("\0bob\0guest\0vt100/38400\0", 23));
  ASSERT_TRUE(rlogin.WaitToReceive(std::string(1, '\0'), kHangGuard));
  std::remove((board / "got-1").c_str());
  rlogin.Type(EveryByte());
  EXPECT_TRUE(rlogin.WaitToReceive(EveryByte(), kHangGuard)) << rlogin.Received().size();
  EXPECT_EQ(rlogin.Received(), std::string(1, '\0') + EveryByte());
  EXPECT_TRUE(ReadFile(board / "got-1") == EveryByte());
  std::string environment = ReadFile(board / "caller-1.env");
  EXPECT_NE(environment.find("KOVA_CALLER_USER=guest\nKOVA_CALLER_WINDOW=fd:4\n"),
            std::string::npos)
      << environment;
  EXPECT_NE(environment.find("KOVA_CALLER_TERMINAL=vt100\n"), std::string::npos) << environment;
  EXPECT_TRUE(rlogin.HungUp(kHangGuard));
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, RawAndRloginPortsHoldUnderFloodsSilenceAndGarbage) {
  ServerProcess server(board, With({"--raw", "127.0.0.1:0", "--rlogin", "127.0.0.1:0", "--grace",
                                    "0"},
                                   HoldingProgram()));
  ASSERT_NE(server.port("rlogin"), 0) << server.Notes();
  const int descriptors = OpenDescriptors(server.pid());
  const std::string rlogin_opening("\0a\0b\0ansi/9600\0", 15);
  {
    // Callers who connect and say nothing hold no line and keep no one else out.
    TcpCaller silent_rlogin(server.port("rlogin"));
    TcpCaller raw(server.port("raw"));
    ASSERT_TRUE(raw.WaitToReceive(kWelcome, kHangGuard)) << raw.Received();
    TcpCaller rlogin(server.port("rlogin"));
    rlogin.Type(rlogin_opening);
    ASSERT_TRUE(rlogin.WaitToReceive(kWelcome, kHangGuard)) << rlogin.Received();
    // Garbage: no opening an rlogin client would send, or one that never ends.
    for (const std::string& garbage :
         {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(1, '\0') + std::string(5000, 'x'),
          std::string("\0a\0b", 4) + std::string(3000, '\xff')}) {
      TcpCaller bad(server.port("rlogin"), 0, "127.0.0.2");
      bad.Type(garbage);
      EXPECT_TRUE(bad.HungUp(kHangGuard)) << garbage.substr(0, 20);
      EXPECT_EQ(bad.Received().find("Harbour"), std::string::npos);
    }
    // Garbage from a raw caller is only keys for its program.
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 37) & 0xff);
    raw.Type(noise);
    EXPECT_TRUE(raw.HungUp(kHangGuard)) << raw.Received();
    // A flood on each port: every caller is answered, on a line, busy or refused.
    for (const char* kind : {"raw", "rlogin"}) {
      std::vector<std::unique_ptr<TcpCaller>> flood;
      for (int i = 0; i < 100; ++i) {
        flood.push_back(std::make_unique<TcpCaller>(server.port(kind), 0, "127.0.0.3"));
        if (std::string(kind) == "rlogin") flood.back()->Type(rlogin_opening);
      }
      for (auto& caller : flood) {
        EXPECT_TRUE(WaitUntil([&] {
          caller->TakeWaiting();
          return caller->Received().find(kWelcome) != std::string::npos || caller->Ended();
        }, kHangGuard)) << kind << ": " << caller->Received();
      }
    }
    rlogin.HangUp();
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return OpenDescriptors(server.pid()) == descriptors && ChildrenOf(server.pid()).empty();
      },
      kHangGuard))
      << OpenDescriptors(server.pid()) << " descriptors open, " << descriptors << " at the start";
  // The server stops at once, a caller still silent or not.
  TcpCaller silent(server.port("rlogin"));
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  EXPECT_TRUE(silent.HungUp(kHangGuard));
}

// `kova-line who` on the board, line by line.
std::vector<std::string> Who(const std::filesystem::path& board) {
  std::vector<std::string> lines;
  std::istringstream text(
      Shell("cd " + ShellQuoted(board.string()) + " && timeout 20 " + kBinary + " who 2>&1"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A line program started by hand on line 1, listening on a port of its own.
class HandStartedLine {
 public:
  explicit HandStartedLine(const std::filesystem::path& board)
      : out_(board.parent_path() / "hand.out"),
        process_({kBinary, "1", "show", "welcome.txt"}, board, out_,
                 {"KOVA_COM1=tcp-listen:127.0.0.1:0"}) {}
  ~HandStartedLine() { Kill(); }
  std::string Out() const { return ReadFile(out_); }
  // Its exit status once it has ended by itself, -1 while it runs on.
  int Ended() { return process_.Wait(0ms).value_or(-1); }
  void Kill() { process_.Kill(); }
  int pid() const { return process_.Running() ? process_.pid() : -1; }

 private:
  std::filesystem::path out_;
  ChildProcess process_;
};

TEST_F(ServeTest, TwoServersAndAHandStartedProgramNeverShareALineAndWhoListsEachHolder) {
  ServerProcess first(board, With({"--telnet", "127.0.0.1:0", "--grace", "0"}, HoldingProgram()));
  ServerProcess second(board,
                       With({"--telnet", "127.0.0.1:0", "--grace", "0"}, HoldingProgram()));
  ASSERT_NE(first.telnet_port(), 0) << first.Notes();
  ASSERT_NE(second.telnet_port(), 0) << second.Notes();
  EXPECT_EQ(Who(board), (std::vector<std::string>{"line 1: free", "line 2: free"}));

  // The second server's caller gets line 2: line 1 is the first server's.
  TcpCaller one(first.telnet_port(), 0, "127.0.0.1");
  ASSERT_TRUE(one.WaitToReceive(kWelcome, kHangGuard)) << one.Received();
  TcpCaller two(second.telnet_port(), 0, "127.0.0.2");
  ASSERT_TRUE(two.WaitToReceive(kWelcome, kHangGuard)) << two.Received() << second.Notes();
  EXPECT_NE(ReadFile(board / "caller-1.env").find("KOVA_CALLER_ADDRESS=127.0.0.1\n"),
            std::string::npos);
  EXPECT_NE(ReadFile(board / "caller-2.env").find("KOVA_CALLER_ADDRESS=127.0.0.2\n"),
            std::string::npos);
  EXPECT_NE(second.Notes().find("line 1 passed over: served by another program (pid "),
            std::string::npos)
      << second.Notes();
  std::vector<std::string> who = Who(board);
  ASSERT_EQ(who.size(), 2u);
  const std::string program = " sh -c " + HoldingProgram()[2] + " sh ";
  EXPECT_TRUE(who[0].starts_with("line 1: telnet 127.0.0.1 since ")) << who[0];
  EXPECT_TRUE(who[0].ends_with(":" + program + "1")) << who[0];
  EXPECT_TRUE(who[1].starts_with("line 2: telnet 127.0.0.2 since ")) << who[1];
  EXPECT_TRUE(who[1].ends_with(":" + program + "2")) << who[1];

  // Every line is held: the first server's next caller hears so, and a line program started
  // by hand on line 1 is refused, naming the holder.
  TcpCaller three(first.telnet_port(), 0, "127.0.0.3");
  EXPECT_TRUE(three.WaitToReceive("All lines are busy, please call again.\r\n", kHangGuard))
      << three.Received();
  {
    HandStartedLine refused(board);
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return (status = refused.Ended()) >= 0; }, kHangGuard));
    EXPECT_EQ(status, 1);
    EXPECT_NE(refused.Out().find("*** Fatal Error - line 1 is served by another program (pid "),
              std::string::npos)
        << refused.Out();
    EXPECT_NE(refused.Out().find(", telnet 127.0.0.1)"), std::string::npos) << refused.Out();
  }

  // Line 1 free again: the program started by hand takes it, and who says so.
  one.Type("x");
  ASSERT_TRUE(one.HungUp(kHangGuard));
  // Once the call is in the board's log, the line is free.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<std::string> log = BbsLog();
        return std::ranges::any_of(
            log, [](const std::string& line) { return line.starts_with("CH 1 127.0.0.1 "); });
      },
      kHangGuard))
      << ReadFile(board / "NET/bbs.log");
  EXPECT_EQ(Who(board)[0], "line 1: free");
  HandStartedLine by_hand(board);
  ASSERT_TRUE(WaitUntil([&] {
    return by_hand.Out().find("waiting for a caller") != std::string::npos;
  }, kHangGuard)) << by_hand.Out();
  EXPECT_EQ(Who(board)[0], "line 1: tcp-listen:127.0.0.1:0 since " +
                               Who(board)[0].substr(37, 19) + ", pid " +
                               std::to_string(by_hand.pid()) + ": " + kBinary +
                               " 1 show welcome.txt");
  TcpCaller four(first.telnet_port(), 0, "127.0.0.4");
  EXPECT_TRUE(four.WaitToReceive("All lines are busy, please call again.\r\n", kHangGuard))
      << four.Received();

  // Killed, it holds nothing: its record stays but the line shows as free and is served.
  by_hand.Kill();
  EXPECT_TRUE(std::filesystem::exists(board / "CTRL" / "line1.who"));
  EXPECT_EQ(Who(board)[0], "line 1: free");
  TcpCaller five(first.telnet_port(), 0, "127.0.0.5");
  EXPECT_TRUE(five.WaitToReceive(kWelcome, kHangGuard)) << five.Received();
  EXPECT_TRUE(
      WaitUntil([&] { return Who(board)[0].starts_with("line 1: telnet 127.0.0.5 "); }, kHangGuard))
      << Who(board)[0];

  EXPECT_EQ(first.Stop(kHangGuard), 0) << first.Notes();
  EXPECT_EQ(second.Stop(kHangGuard), 0) << second.Notes();
  EXPECT_EQ(Who(board), (std::vector<std::string>{"line 1: free", "line 2: free"}));
}

// A text as a JSON string.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Headless Chromium under chromedriver, driven through the WebDriver protocol with curl; a new
// empty profile of its own.
class Browser {
 public:
  explicit Browser(const std::filesystem::path& folder)
      : profile_(folder / "chromium-profile"),
        port_(9515 + static_cast<int>(::getpid() % 2000)),
        driver_({"/usr/bin/chromedriver", "--port=" + std::to_string(port_)}, folder,
                folder / "chromedriver.log") {
    WaitUntil(
        [&] { return Call("GET", "/status", "").find("\"ready\":true") != std::string::npos; },
        kHangGuard);
    std::string arguments =
        "\"--headless\",\"--disable-gpu\",\"--disable-quic\",\"--no-first-run\","
        "\"--disable-background-networking\",\"--disable-component-update\","
        "\"--disable-sync\",\"--window-size=800,500\",\"--user-data-dir=" +
        profile_.string() + "\"";
    if (::geteuid() == 0) arguments += ",\"--no-sandbox\"";
    std::string answer = Call(
        "POST", "/session",
        "{\"capabilities\":{\"alwaysMatch\":{\"goog:chromeOptions\":{\"binary\":\"/usr/bin/"
        "chromium\",\"args\":[" + arguments + "]}}}}");
    session_ = Value(answer, ".value.sessionId");
  }
  ~Browser() {
    if (!session_.empty()) Call("DELETE", "/session/" + session_, "");
  }
  bool started() const { return !session_.empty(); }
  void Open(const std::string& url) { SessionCall("POST", "/url", "{\"url\":" + Json(url) + "}"); }
  // Runs a script in the page; gives its value as JSON.
  std::string Run(const std::string& script, const std::string& arguments = "[]") {
    return Value(SessionCall("POST", "/execute/sync",
                             "{\"script\":" + Json(script) + ",\"args\":" + arguments + "}"),
                 ".value");
  }
  std::string Screenshot() { return Value(SessionCall("GET", "/screenshot", ""), ".value"); }
  void Type(const std::string& keys) {
    std::string element = Value(
        SessionCall("POST", "/element", "{\"using\":\"css selector\",\"value\":\"textarea\"}"),
        ".value[]");
    SessionCall("POST", "/element/" + element + "/value", "{\"text\":" + Json(keys) + "}");
  }
  void CloseTab() { SessionCall("DELETE", "/window", ""); }
  void Resize(int width, int height) {
    SessionCall("POST", "/window/rect",
                "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                    "}");
  }

 private:
  std::string Call(const std::string& method, const std::string& path, const std::string& body) {
    return Shell("curl -s --max-time 20 -X " + method + " -H 'Content-Type: application/json' " +
                 (body.empty() ? std::string() : "--data-binary " + ShellQuoted(body) + " ") +
                 "http://127.0.0.1:" + std::to_string(port_) + path);
  }
  std::string SessionCall(const std::string& method, const std::string& path,
                          const std::string& body) {
    return Call(method, "/session/" + session_ + path, body);
  }
  std::string Value(const std::string& json, const std::string& filter) {
    std::string value = Shell("printf '%s' " + ShellQuoted(json) + " | jq -c -r " + ShellQuoted(filter));
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  std::filesystem::path profile_;
  int port_ = 0;
  ChildProcess driver_;
  std::string session_;
};

std::string Screenshot(Browser& browser) { return browser.Screenshot(); }

TEST_F(ServeTest, ABrowserCallerSeesTheBoxTypesAKeyAndHangsUpByClosingTheTab) {
  WriteFile(board / "box.ans", kBoxScreen);
  // The screen as the line program sends it on a line of its own (before the server holds the
  // lines), in UTF-8 by iconv.
  std::string cp437 = ShownOnARawWire(board, "box.ans") + ShownOnARawWire(board, "welcome.txt");
  WriteFile(temp.path() / "cp437", cp437);
  std::string utf8 = Shell("iconv -f CP437 -t UTF-8 " + (temp.path() / "cp437").string());
  ASSERT_NE(utf8.find("\u2554"), std::string::npos);
  ServerProcess server(board,
                       With({"--websocket", "127.0.0.1:0", "--lines", "1-1"},
                            {"sh", "-c",
                             "env | grep ^KOVA_CALLER_ | sort > caller-$1.env; "
                             "cat <&4 > window-$1 & " + kBinary +
                                 " $1 show box.ans && " + kBinary +
                                 " $1 show welcome.txt && head -c 1 <&3 > typed-$1 && sleep 300",
                             "sh", "{line}"}));
  ASSERT_NE(server.port("websocket"), 0) << server.Notes();
  const std::string page = "http://127.0.0.1:" + std::to_string(server.port("websocket")) + "/";
  Browser browser(temp.path());
  ASSERT_TRUE(browser.started());
  browser.Open(page);
  auto screen_text = [&] {
    return browser.Run(
        "var b = window.kovaTerminal._core.buffer, t = ''; for (var y = 0; y < 4; y++) "
        "t += b.translateBufferLineToString(y, true) + '\\n'; return t;");
  };
  ASSERT_TRUE(WaitUntil([&] { return screen_text().find("Welcome, caller!") != std::string::npos; },
                        kHangGuard))
      << screen_text();
  EXPECT_EQ(screen_text(), "\u2554\u2550\u2550\u2557\n\u255a\u2550\u2550\u255d\n Harbour Lights\n"
                           "Welcome, caller!\n");
  std::string environment = ReadFile(board / "caller-1.env");
  for (const char* expected : {"KOVA_CALLER_CHARSET=utf-8\n", "KOVA_CALLER_COLUMNS=80\n",
                               "KOVA_CALLER_PROTOCOL=websocket\n", "KOVA_CALLER_ROWS=25\n"}) {
    EXPECT_NE(environment.find(expected), std::string::npos) << expected << environment;
  }
  // The screen in its colours: the same picture as the page's terminal given the screen's
  // bytes in UTF-8 by hand (iconv's), colour codes and all.
  std::string shown = Screenshot(browser);
  browser.Run("window.kovaTerminal.reset(); window.kovaTerminal.write(arguments[0]); return 1;",
              "[" + Json(utf8) + "]");
  EXPECT_TRUE(WaitUntil([&] { return Screenshot(browser) == shown; }, 10s))
      << "the page does not show the screen as its own bytes in UTF-8 look";

  browser.Type("\u00e9");
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(board / "typed-1") == "\x82"; }, kHangGuard))
      << ReadFile(board / "typed-1");
  // A bigger window: the page's terminal fits it, and the program hears of the new size.
  browser.Resize(1000, 700);
  EXPECT_TRUE(WaitUntil([&] {
    std::string reports = ReadFile(board / "window-1");
    return reports.starts_with("80 25\n") && reports.size() > 6 && reports.back() == '\n';
  }, kHangGuard)) << ReadFile(board / "window-1");
  browser.CloseTab();
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard)) << server.Notes();
  EXPECT_NE(BbsLog()[0].find("CH 1 127.0.0.1 websocket "), std::string::npos) << BbsLog()[0];
  EXPECT_NE(BbsLog()[0].find(" caller hung up, "), std::string::npos) << BbsLog()[0];
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST_F(ServeTest, TheWebSocketPortHoldsUnderFloodsSilenceAndGarbage) {
  ServerProcess server(board, With({"--websocket", "127.0.0.1:0", "--grace", "0"},
                                   HoldingProgram()));
  ASSERT_NE(server.port("websocket"), 0) << server.Notes();
  const std::uint16_t port = server.port("websocket");
  const int descriptors = OpenDescriptors(server.pid());
  const std::string upgrade =
      "GET /call?columns=80&rows=25 HTTP/1.1\r\nHost: board\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n";
  {
    TcpCaller silent(port);
    // A call from a client of our own: the upgrade, then the program's bytes in a binary frame.
    TcpCaller call(port);
    call.Type(upgrade);
    ASSERT_TRUE(call.WaitToReceive("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
                                   kHangGuard))
        << call.Received();
    // The program's bytes, out of the server's binary frames (short ones, unmasked).
    auto payloads = [&call] {
      std::string frames = call.Received().substr(call.Received().find("\r\n\r\n") + 4), bytes;
      for (std::size_t at = 0; at + 2 <= frames.size() && frames[at] == '\x82';) {
        std::size_t length = static_cast<std::uint8_t>(frames[at + 1]);
        if (length >= 126 || at + 2 + length > frames.size()) break;
        bytes += frames.substr(at + 2, length);
        at += 2 + length;
      }
      return bytes;
    };
    EXPECT_TRUE(WaitUntil([&] {
      call.TakeWaiting();
      return payloads() == kWelcome;
    }, kHangGuard)) << payloads();
    struct Garbage {
      std::string bytes, answer;
    } garbage[] = {
        {"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", ""},  // TLS on the plain port
        {"GET /secret HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"GET /call HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
        {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'y'), ""},
        // A call that breaks the protocol at once: an unmasked frame.
        {upgrade + "\x82\x01x", "\x88\x02\x03\xea"},
    };
    for (const Garbage& g : garbage) {
      TcpCaller bad(port, 0, "127.0.0.2");
      bad.Type(g.bytes);
      EXPECT_TRUE(bad.HungUp(kHangGuard)) << g.bytes.substr(0, 30);
      EXPECT_NE(bad.Received().find(g.answer), std::string::npos) << bad.Received().substr(0, 200);
      EXPECT_EQ(bad.Received().find("Harbour"), std::string::npos);
    }
    // A flood of page loads and calls: each one answered, the page, a call, or refused.
    std::vector<std::unique_ptr<TcpCaller>> flood;
    for (int i = 0; i < 100; ++i) {
      flood.push_back(std::make_unique<TcpCaller>(port, 0, "127.0.0.3"));
      flood.back()->Type(i % 2 == 0 ? std::string("GET / HTTP/1.1\r\n\r\n") : upgrade);
    }
    for (auto& caller : flood) {
      EXPECT_TRUE(WaitUntil([&] {
        caller->TakeWaiting();
        return caller->Received().find("HTTP/1.1 101 ") != std::string::npos || caller->Ended();
      }, kHangGuard)) << caller->Received().substr(0, 100);
    }
    // The browser closing the call ends it.
    call.Type(std::string("\x88\x82\x00\x00\x00\x00\x03\xe8", 8));
    EXPECT_TRUE(call.HungUp(kHangGuard));
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return OpenDescriptors(server.pid()) == descriptors && ChildrenOf(server.pid()).empty();
      },
      kHangGuard))
      << OpenDescriptors(server.pid()) << " descriptors open, " << descriptors << " at the start";
  TcpCaller silent(port);
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
  EXPECT_TRUE(silent.HungUp(kHangGuard));
}

TEST_F(ServeTest, WhatACallStartedEndsWithItASetsidOneIncludedAndWithAKilledServerToo) {
  // The program leaves a daemon of its own session behind and ends at the caller's key.
  ServerProcess server(board, With({"--telnet", "127.0.0.1:0", "--lines", "1-1"},
                                   {"sh", "-c",
                                    "setsid sleep 301 & printf ready >&3; head -c 1 <&3 "
                                    ">/dev/null",
                                    "sh", "{line}"}));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();
  // The daemon, among the processes in the board's directory: those of this test's server alone,
  // whatever else runs on the machine meanwhile.
  auto sleeping = [&] {
    std::vector<int> found;
    for (int pid : ProcessesIn(board)) {
      if (CommandLineOf(pid) == std::string("sleep\0" "301\0", 10)) found.push_back(pid);
    }
    return found;
  };
  {
    TcpCaller caller(server.telnet_port());
    ASSERT_TRUE(caller.WaitToReceive("ready", kHangGuard)) << caller.Received();
    ASSERT_TRUE(WaitUntil([&] { return sleeping().size() == 1; }, kHangGuard));
    caller.Type("x");
    EXPECT_TRUE(caller.HungUp(kHangGuard));
  }
  EXPECT_TRUE(WaitUntil([&] { return sleeping().empty(); }, kHangGuard)) << sleeping().size();
  ASSERT_TRUE(WaitUntil([&] { return BbsLog().size() == 1; }, kHangGuard));
  // "by itself" would be wrong: the daemon had to be ended.
  EXPECT_NE(BbsLog()[0].find(" program hung up and was ended, exit status 0"), std::string::npos)
      << BbsLog()[0];
  // The call's thread logs the call before it lets go of the line: the next call waits for that.
  ASSERT_TRUE(WaitUntil([&] { return Who(board)[0] == "line 1: free"; }, kHangGuard))
      << Who(board)[0];

  // The server killed outright: the call's keeper ends what the call had, and the line is free.
  TcpCaller caller(server.telnet_port());
  ASSERT_TRUE(caller.WaitToReceive("ready", kHangGuard)) << caller.Received();
  ASSERT_TRUE(WaitUntil([&] { return sleeping().size() == 1; }, kHangGuard));
  EXPECT_TRUE(Who(board)[0].starts_with("line 1: telnet 127.0.0.1 ")) << Who(board)[0];
  ::kill(server.pid(), SIGKILL);
  EXPECT_TRUE(
      WaitUntil([&] { return ProcessesIn(board).empty() && sleeping().empty(); }, kHangGuard))
      << ProcessesIn(board).size() << " processes in the board's directory";
  // The lock goes with the last of the killed server's threads, which may end after the one
  // whose directory /proc shows.
  EXPECT_TRUE(WaitUntil([&] { return Who(board)[0] == "line 1: free"; }, kHangGuard))
      << Who(board)[0];
}

// A binkd node's configuration: its address, folders and the one peer it knows.
std::string BinkdConfiguration(const std::filesystem::path& folder, const std::string& address,
                               const std::string& peer, const std::string& peer_at) {
  for (const char* sub : {"out", "in", "insecure", "partial"}) {
    std::filesystem::create_directories(folder / sub);
  }
  const std::string f = folder.string();
  return "domain fidonet " + f + "/out 2\naddress " + address + "@fidonet\nsysname \"node " +
         address + "\"\nsysop \"Test Operator\"\nlocation \"Test Network\"\n"
         "nodeinfo 115200,TCP,BINKP\ninbound " + f + "/in\ninbound-nonsecure " + f +
         "/insecure\ntemp-inbound " + f + "/partial\nlog " + f + "/binkd.log\nloglevel 4\n"
         "pid-file " + f + "/binkd.pid\nnode " + peer + "@fidonet " + peer_at + " -\n";
}

TEST_F(ServeTest, AStopAtAnyMomentEndsTheCallsOfEveryDoorAndLeavesEveryLineFree) {
  // A mailer that holds its session until it is ended.
  WriteFile(temp.path() / "mailer.sh", "printf 'mailer here'; exec cat >/dev/null\n");
  const std::string upgrade =
      "GET /call HTTP/1.1\r\nHost: board\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const std::string rlogin_opening("\0a\0b\0ansi/9600\0", 15);
  const std::string binkp_opening = std::string("\x80\x0c\x00 OPT CRAM-MD5", 15);
  // The stops come as the callers sign in, as their programs start, while the screens go out,
  // and once the raw port has greeted its person; a SIGHUP comes halfway, which ends nothing.
  const struct {
    int signal;
    std::chrono::milliseconds after;
  } kStops[] = {{SIGTERM, 0ms},   {SIGINT, 4ms},    {SIGTERM, 16ms},
                {SIGINT, 60ms},   {SIGTERM, 250ms}, {SIGINT, 1300ms}};
  for (const auto& stop : kStops) {
    SCOPED_TRACE(std::to_string(stop.signal) + " after " + std::to_string(stop.after.count()) +
                 " ms");
    ServerProcess server(
        board, With({"--raw", "127.0.0.1:0", "--rlogin", "127.0.0.1:0", "--websocket",
                     "127.0.0.1:0", "--grace", "0.2", "--mailer",
                     "/bin/sh " + (temp.path() / "mailer.sh").string()},
                    HoldingProgram()));
    ASSERT_NE(server.port("websocket"), 0) << server.Notes();
    TcpCaller person(server.port("raw"));
    TcpCaller mailer(server.port("raw"), 0, "127.0.0.2");
    mailer.Type(binkp_opening);
    TcpCaller rlogin(server.port("rlogin"));
    // Its window at once, as a client does when asked: its call starts without waiting.
    rlogin.Type(rlogin_opening + std::string("\xff\xffss\0\x19\0\x50\0\0\0\0", 12));
    TcpCaller browser(server.port("websocket"));
    browser.Type(upgrade);
    TcpCaller signing_in(server.port("rlogin"), 0, "127.0.0.3");
    std::this_thread::sleep_for(stop.after / 2);
    ::kill(server.pid(), SIGHUP);
    std::this_thread::sleep_for(stop.after / 2);
    EXPECT_EQ(server.Stop(kHangGuard, stop.signal), 0) << server.Notes();
    for (TcpCaller* caller : {&person, &mailer, &rlogin, &browser, &signing_in}) {
      EXPECT_TRUE(caller->HungUp(kHangGuard)) << caller->Received();
    }
    EXPECT_EQ(ProcessesIn(board), std::vector<int>{});
    EXPECT_EQ(Who(board), (std::vector<std::string>{"line 1: free", "line 2: free"}));
    EXPECT_NE(server.Notes().find("kova-line serve: stopped"), std::string::npos)
        << server.Notes();
    if (stop.after > kMailerListenTime) {
      // By then every kind of call was on: each was ended, not merely never begun.
      // (Two lines for three callers: the last to come, the raw port's person, is told the
      // lines are busy.)
      EXPECT_NE(rlogin.Received().find("Harbour"), std::string::npos) << rlogin.Received();
      EXPECT_NE(browser.Received().find("HTTP/1.1 101 "), std::string::npos) << browser.Received();
      EXPECT_NE(person.Received().find(kBusyText), std::string::npos) << person.Received();
      EXPECT_NE(mailer.Received().find("mailer here"), std::string::npos) << mailer.Received();
      EXPECT_NE(server.Notes().find("mailer call from 127.0.0.2 (raw port): /bin/sh "),
                std::string::npos)
          << server.Notes();
    }
  }
}

// The packets a binkd has received, secure or not.
std::vector<std::string> ReceivedPackets(const std::filesystem::path& folder) {
  std::vector<std::string> packets;
  for (const char* sub : {"in", "insecure"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder / sub)) {
      if (entry.path().extension() == ".pkt") packets.push_back(ReadFile(entry.path()));
    }
  }
  return packets;
}

TEST_F(ServeTest, ABinkdCallingTheTelnetPortGoesToTheMailerWhileACallerIsServed) {
  ASSERT_TRUE(std::filesystem::exists("/usr/sbin/binkd"))
      << "binkd is not installed; make test installs it from tests/packages.txt";
  std::filesystem::path board_mailer = temp.path() / "board-binkd";
  std::filesystem::path caller_mailer = temp.path() / "caller-binkd";
  std::filesystem::create_directories(board_mailer);
  WriteFile(board_mailer / "binkd.cfg",
            BinkdConfiguration(board_mailer, "2:5020/2", "2:5020/1", "-"));
  ServerProcess server(
      board, With({"--telnet", "127.0.0.1:0", "--raw", "127.0.0.1:0", "--grace", "0", "--mailer",
                   "/usr/sbin/binkd -i " + (board_mailer / "binkd.cfg").string()},
                  HoldingProgram()));
  ASSERT_NE(server.telnet_port(), 0) << server.Notes();

  // A caller on the telnet port, and one on the raw port who says nothing: both are greeted
  // as people (the second once the server has listened its second).
  TmuxSession telnet(TelnetTo(server.telnet_port()), temp.path() / "telnet");
  ASSERT_TRUE(telnet.WaitForOutput(kWelcome, kHangGuard)) << telnet.Output();
  TcpCaller quiet(server.port("raw"));
  ASSERT_TRUE(quiet.WaitToReceive(kWelcome, kHangGuard)) << quiet.Received();

  // Meanwhile a mailer calls the same telnet port with a packet for the board.
  std::filesystem::create_directories(caller_mailer);
  WriteFile(caller_mailer / "binkd.cfg",
            BinkdConfiguration(caller_mailer, "2:5020/1", "2:5020/2",
                               "127.0.0.1:" + std::to_string(server.telnet_port())));
  std::string packet;
  for (int i = 0; i < 300; ++i) packet.push_back(static_cast<char>((i * 31) & 0xff));
  WriteFile(caller_mailer / "out" / "139c0002.out", packet);
  std::string called = Shell("timeout 60 /usr/sbin/binkd -p -P 2:5020/2 " +
                             (caller_mailer / "binkd.cfg").string() + " >/dev/null 2>&1; echo $?");
  EXPECT_EQ(called, "0\n") << ReadFile(caller_mailer / "binkd.log");
  EXPECT_EQ(ReceivedPackets(board_mailer), std::vector<std::string>{packet})
      << ReadFile(board_mailer / "binkd.log");
  EXPECT_FALSE(std::filesystem::exists(caller_mailer / "out" / "139c0002.out"));
  EXPECT_TRUE(WaitUntil([&] {
    return server.Notes().find("mailer call from 127.0.0.1 (telnet port): /usr/sbin/binkd exit "
                               "status 0") != std::string::npos;
  }, kHangGuard)) << server.Notes();
  // The mailer took no line: both callers are still on theirs, and the log has no call yet.
  EXPECT_FALSE(telnet.Ended());
  quiet.TakeWaiting();
  EXPECT_FALSE(quiet.Ended());
  EXPECT_TRUE(BbsLog().empty()) << ReadFile(board / "NET/bbs.log");
  EXPECT_EQ(server.Stop(kHangGuard), 0) << server.Notes();
}

TEST(MailerCallTest, TheFirstBytesTellAMailerFromAPerson) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    FirstBytes said;
  } cases[] = {
      {"", FirstBytes::kNotYet},
      {"\x80\x0c\x00 OPT CRAM-MD5"s, FirstBytes::kMailer},    // binkp's M_NUL
      {"\x80\x12\x01 2:5020/1@fidonet"s, FirstBytes::kMailer},  // M_ADR
      {"\x80\x0c"s, FirstBytes::kNotYet},
      {"\x80\x0c\x05"s, FirstBytes::kPerson},                 // another command first
      {"\x80\x00\x00"s, FirstBytes::kPerson},                 // an empty frame
      {"\x00\x05hello"s, FirstBytes::kPerson},                // a data frame first
      {"**EMSI_INQC816\r"s, FirstBytes::kMailer},
      {"\r\r**EMSI_INQC816"s, FirstBytes::kMailer},
      {"\r**EM"s, FirstBytes::kNotYet},
      {"\r\n"s, FirstBytes::kNotYet},
      {"\xff\xfd\x01\xff\xfb\x1f"s, FirstBytes::kPerson},     // a telnet client's negotiation
      {"hello\r"s, FirstBytes::kPerson},
      {"**EMSX"s, FirstBytes::kPerson},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookAtFirstBytes(c.bytes), c.said) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace line::serve
