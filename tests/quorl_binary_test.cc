// The real quorl program on copies of the sample board, on a good day and on each bad one:
// the exit status, the message, and what the run leaves in the board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostcfg/database_cfg_format.h"
#include "tests/faulty_file_system.h"
#include "tests/quorl_runner.h"
#include "tests/test_support.h"
#include "toolkit/exit_status.h"
#include "toolkit/open_trace.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

const fs::path kSource(KOVA_SOURCE_DIR);

struct Ran {
  int status = -1;
  std::string out, errors;
};

// A program run as a child process with its standard output and error in pipes.
class Child {
 public:
  Child(const fs::path& directory, const std::vector<std::string>& command,
        const std::vector<std::string>& environment) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<std::string> variables = environment;
    for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
    std::vector<char*> argv, envp;
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = {out[0], POLLIN, 0};
    fds_[1] = {err[0], POLLIN, 0};
  }
  ~Child() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    for (auto& fd : fds_) {
      if (fd.fd >= 0) ::close(fd.fd);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& out() const { return ran_.out; }
  const std::string& errors() const { return ran_.errors; }
  void Signal(int signal) { ::kill(pid_, signal); }
  // Reads until standard output holds the text or both pipes are closed: whether it does.
  bool ReadUntil(const std::string& text) {
    while (ran_.out.find(text) == std::string::npos) {
      if (!ReadSome(60000)) return false;
    }
    return true;
  }
  // Whether the child has ended within the time, reading what it writes meanwhile.
  bool EndsWithin(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      if (!ReadSome(10)) return true;
    }
    return false;
  }
  Ran Wait() {
    while (ReadSome(60000)) {
    }
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
      ended_ = true;
      if (WIFEXITED(status)) ran_.status = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ran_.status = 1000 + WTERMSIG(status);
    }
    return ran_;
  }

 private:
  // Reads what is there within the time; false once both pipes are closed.
  bool ReadSome(int milliseconds) {
    if (fds_[0].fd < 0 && fds_[1].fd < 0) return false;
    // Polled in a copy: GCC's overflow check misreads poll on the member array in the
    // thread-sanitizer build.
    std::vector<pollfd> polled(fds_.begin(), fds_.end());
    if (::poll(polled.data(), polled.size(), milliseconds) < 0) return false;
    std::copy(polled.begin(), polled.end(), fds_.begin());
    std::string* into[2] = {&ran_.out, &ran_.errors};
    for (int i = 0; i < 2; ++i) {
      if (fds_[i].fd < 0 || fds_[i].revents == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds_[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds_[i].fd);
        fds_[i].fd = -1;
        continue;
      }
      into[i]->append(buffer, static_cast<std::size_t>(n));
    }
    return fds_[0].fd >= 0 || fds_[1].fd >= 0;
  }

  pid_t pid_ = 0;
  bool ended_ = false;
  std::array<pollfd, 2> fds_ = {pollfd{-1, 0, 0}, pollfd{-1, 0, 0}};
  Ran ran_;
};

// Runs a program to its end. With a signal, sends it once standard output holds `after`.
Ran RunProgram(const fs::path& directory, const std::vector<std::string>& command,
               const std::vector<std::string>& environment, int signal = 0,
               const std::string& after = "") {
  Child child(directory, command, environment);
  if (signal != 0 && child.ReadUntil(after)) child.Signal(signal);
  return child.Wait();
}

// Every file below the folder, by its path relative to it.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadFile(entry);
  }
  return files;
}

class QuorlBinaryTest : public ::testing::Test {
 protected:
  // The builder only gives the in-process runner its board: the sample board goes over what
  // it writes.
  QuorlBinaryTest() : board_(dir_.path()) {
    fs::copy(kSource / "examples" / "board", main(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  fs::path main() const { return dir_.path() / "KOVA"; }
  fs::path Report() const { return main() / "NET" / "ONE" / "quorl.txt"; }
  Ran Quorl(const std::vector<std::string>& arguments, int signal = 0,
            const std::string& after = "") const {
    std::vector<std::string> command = {std::string(KOVA_BIN_DIR) + "/quorl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(main(), command, {"KOVA_DRIVE_C=" + dir_.path().string()}, signal, after);
  }
  // The same run in this process, its file system filling after `room` bytes.
  Ran QuorlOnAFillingDisk(const std::vector<std::string>& arguments, std::int64_t room) const {
    platform::RealFileSystem real;
    testing_support::FaultyFileSystem faulty(real);
    faulty.FillDiskAfter(room);
    auto result = testing_support::RunQuorlOn(board_, arguments, &faulty);
    return {result.status, result.out, result.errors};
  }
  ScopedTempDir dir_;
  testing_support::BoardBuilder board_;
};

const std::string kExpected = ReadFile(kSource / "examples" / "expected" / "quorl-network1.txt");

TEST_F(QuorlBinaryTest, SampleBoardGivesTheExpectedReportAndOneSummaryLine) {
  Ran ran = Quorl({"NETWORKID=1"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(ReadFile(Report()), kExpected);
  EXPECT_EQ(ran.errors, "");
  // Piped, the progress comes as plain lines, each once, and the summary line is the last.
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos);
  EXPECT_NE(ran.out.find("\n    Pass 1 of 3    100%\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("  0%"), std::string::npos) << ran.out;
  std::string last = ran.out.substr(ran.out.rfind('\n', ran.out.size() - 2) + 1);
  EXPECT_EQ(last, "Report written to C:\\KOVA\\NET\\ONE\\quorl.txt (" + Report().string() +
                      "): 1 area only by you, 13 by you and your clients, 13 only by clients; "
                      "1 client node has no subscription file: 407; 1 area has no .NET file: "
                      "LOCAL\n");
  // A full run leaves the report and nothing else.
  EXPECT_EQ(fs::exists(main() / "NET" / "ONE" / "quorl.tmp"), false);
  for (const auto& entry : fs::directory_iterator(main())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("QUORL")) << entry.path();
  }
}

TEST_F(QuorlBinaryTest, QuietPrintsNothingAndWritesTheSameReport) {
  for (const char* quiet : {"-q", "--quiet"}) {
    fs::remove(Report());
    Ran ran = Quorl({quiet, "NETWORKID=1"});
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.out, "") << quiet;
    EXPECT_EQ(ran.errors, "") << quiet;
    EXPECT_EQ(ReadFile(Report()), kExpected) << quiet;
  }
}

TEST_F(QuorlBinaryTest, AClosedStandardOutputDoesNotStopTheRun) {
  fs::remove(Report());
  std::string line = "cd '" + main().string() + "' && KOVA_DRIVE_C='" + dir_.path().string() +
                     "' '" + KOVA_BIN_DIR + "/quorl' NETWORKID=1 | head -c 1 >/dev/null; " +
                     "echo \"${PIPESTATUS[0]}\"";
  Ran ran = RunProgram(main(), {"/bin/bash", "-c", line}, {});
  EXPECT_EQ(ran.out, "0\n") << ran.errors;
  EXPECT_EQ(ReadFile(Report()), kExpected);
}

TEST_F(QuorlBinaryTest, VersionAndHelpTouchNoFile) {
  fs::remove(main() / "syspaths.cfg");
  Ran ran = Quorl({"--version"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "KOVA Message & File Area Subscription 5.60.01 (4th February 1993)\n"
            "Copyright (c) 2026 the KOVA board utilities developers.\n"
            "MIT License: free to use, copy, change and share, with no warranty.\n");
  ran = Quorl({"--help"});
  EXPECT_EQ(ran.status, 0);
  for (const char* part :
       {"-q, --quiet", "--help", "--version", "NETWORKID=<n>", "0 ", "1 ", "2 ", "64 ", "130 "}) {
    EXPECT_NE(ran.out.find(part), std::string::npos) << part;
  }
  EXPECT_FALSE(fs::exists(main() / "syspaths.cfg"));
}

// A bad day: each fault and how the run must end. Before each, a good run has written the
// report that the failed run must leave as it was.
struct Fault {
  const char* name = "";
  std::function<void(const fs::path& main)> spoil = nullptr;
  std::vector<std::string> arguments = {};
  int status = 0;
  std::string message = "";  // in standard error; "<host>" stands for the board's host folder
  bool trace = true;         // the run got past the main-directory check and leaves its trace
  std::string after = "";    // with a signal: sent once standard output holds this
  int signal = 0;
  // With room: run in this process on a disk that fills after that many bytes (the fault
  // comes through the file-system seam, which a separate process does not have).
  std::int64_t disk_room = -1;
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

void Remove(const fs::path& path) { fs::remove(path); }

// A subscription list long enough that the run is still busy when a signal comes.
// Long enough that a run is still in its passes when a test has seen one on the screen and
// signals it, on a loaded machine too.
void LargeList(const fs::path& main) {
  std::string list;
  for (int sub = 1; sub <= 1600000; ++sub) {
    list += std::to_string(sub) + std::string(19 - std::to_string(sub).size(), ' ') + "Area " +
            std::to_string(sub) + "\r\n";
  }
  WriteFile(main / "NET" / "ONE" / "subslist.net", list);
}

void NetFile(const fs::path& main, const std::string& text) {
  WriteFile(main / "NET" / "net.1", "node=12\r\n" + text + "client=23\r\n");
}

const std::string kTry = "\nTry 'quorl --help'.\n";

class QuorlFaultTest : public QuorlBinaryTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(QuorlFaultTest, EndsWithItsMessageAndLeavesTheBoardAsItWas) {
  const Fault& f = GetParam();
  ASSERT_EQ(Quorl({"NETWORKID=1"}).status, 0);
  const std::string previous = ReadFile(Report());
  if (f.spoil) f.spoil(main());
  auto before = Snapshot(main());
  Ran ran = f.disk_room >= 0 ? QuorlOnAFillingDisk(f.arguments, f.disk_room)
                             : Quorl(f.arguments, f.signal, f.after);
  EXPECT_EQ(ran.status, f.status) << ran.errors;
  std::string message = f.message;
  for (std::size_t at; (at = message.find("<host>")) != std::string::npos;) {
    message.replace(at, 6, main().string());
  }
  EXPECT_NE(ran.errors.find(message), std::string::npos) << ran.errors;
  EXPECT_EQ(ReadFile(Report()), previous);
  auto after = Snapshot(main());
  std::string trace;
  for (const auto& [name, bytes] : after) {
    if (name.starts_with("QUORL") && name.ends_with(".LOG") &&
        name.find('/') == std::string::npos) {
      trace = name;
      continue;
    }
    // A run that does without an optional file is a full one: it replaces the JSON too.
    if (f.status == 0 && name == "NET/ONE/quorl.json") continue;
    auto was = before.find(name);
    EXPECT_NE(was, before.end()) << name << " was made";
    if (was != before.end()) {
      EXPECT_EQ(bytes, was->second) << name << " changed";
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) {
      EXPECT_EQ(bytes, "") << name << " was deleted";
    }
  }
  if (f.trace) {
    ASSERT_NE(trace, "") << "no trace left";
    EXPECT_NE(ran.errors.find("quorl: the open trace is in C:\\KOVA\\" + trace + " (" +
                              (main() / trace).string() + ")\n"),
              std::string::npos)
        << ran.errors;
  } else {
    EXPECT_EQ(trace, "") << "a trace was left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    BadDays, QuorlFaultTest,
    ::testing::Values(
        Fault{"SubslistMissing",
              [](const fs::path& m) { Remove(m / "NET" / "ONE" / "subslist.net"); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - SUBSLIST.NET is missing (<host>/NET/ONE/subslist.net) ***\n"},
        Fault{"DatabaseMissing",
              [](const fs::path& m) { Remove(m / "database.cfg"); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - C:\\KOVA\\database.cfg is missing (<host>/database.cfg) ***\n"},
        Fault{"Net0Missing",
              [](const fs::path& m) { Remove(m / "NET" / "net.0"); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - C:\\KOVA\\NET\\net.0 is missing (<host>/NET/net.0) ***\n"},
        Fault{"NetworkFileMissing",
              [](const fs::path& m) { Remove(m / "NET" / "net.3"); },
              {"NETWORKID=3"},
              1,
              "*** Fatal Error - C:\\KOVA\\NET\\net.3 is missing (<host>/NET/net.3) ***\n"},
        Fault{"NoNetdirLine",
              [](const fs::path& m) { NetFile(m, ""); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - C:\\KOVA\\NET\\net.1 has no netdir= line ***\n"},
        Fault{"NetdirNamesNoDirectory",
              [](const fs::path& m) { NetFile(m, "netdir=C:\\KOVA\\NET\\GONE\r\n"); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - C:\\KOVA\\NET\\net.1 has netdir=C:\\KOVA\\NET\\GONE, which is "
              "not a directory (<host>/NET/GONE) ***\n"},
        Fault{"NetdirLongerThanItsField",
              [](const fs::path& m) {
                fs::create_directories(m / "NET" / "ONE" / std::string(30, 'S'));
                NetFile(m, "netdir=C:\\KOVA\\NET\\ONE\\" + std::string(30, 'S') + "\r\n");
              },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - C:\\KOVA\\NET\\net.1 has netdir=C:\\KOVA\\NET\\ONE\\" +
                  std::string(30, 'S') + ", longer than the 40 characters a board path has ***\n"},
        Fault{"NetdirOnAnUnmappedDrive",
              [](const fs::path& m) { NetFile(m, "netdir=E:\\NET\r\n"); },
              {"NETWORKID=1"},
              1,
              "KOVA_DRIVE_E"},
        Fault{"NetworkIdMissing",
              nullptr,
              {},
              1,
              "*** Fatal Error - NETWORKID= statement missing ***\n",
              false},
        Fault{"NotInTheMainDirectory",
              [](const fs::path& m) { Remove(m / "syspaths.cfg"); },
              {"NETWORKID=1"},
              1,
              "*** Fatal Error - Not being run from main KOVA directory (syspaths.cfg is not in "
              "<host>) ***\n",
              false},
        Fault{"NetworkIdEmpty",
              nullptr,
              {"NETWORKID="},
              64,
              "quorl: NETWORKID=: the network must be a whole number" + kTry,
              false},
        Fault{"NetworkIdWord",
              nullptr,
              {"NETWORKID=abc"},
              64,
              "quorl: NETWORKID=abc: the network must be a whole number" + kTry,
              false},
        Fault{"NetworkIdFraction",
              nullptr,
              {"NETWORKID=1.5"},
              64,
              "quorl: NETWORKID=1.5: the network must be a whole number" + kTry,
              false},
        Fault{"NetworkIdZero",
              nullptr,
              {"NETWORKID=0"},
              1,
              "*** Fatal Error - NETWORKID=0: this board has networks 1 to 3 ***\n"},
        Fault{"NetworkIdTooHigh",
              nullptr,
              {"NETWORKID=99"},
              1,
              "*** Fatal Error - NETWORKID=99: this board has networks 1 to 3 ***\n"},
        Fault{"NetworkIdNegative",
              nullptr,
              {"NETWORKID=-1"},
              1,
              "*** Fatal Error - NETWORKID=-1: this board has networks 1 to 3 ***\n"},
        Fault{"UnknownOption",
              nullptr,
              {"--bogus", "NETWORKID=1"},
              64,
              "quorl: unknown option --bogus" + kTry,
              false},
        Fault{"ExtraArgument",
              nullptr,
              {"NETWORKID=1", "extra"},
              64,
              "quorl: unexpected argument \"extra\"" + kTry,
              false},
        Fault{"MainCfgMissing",
              [](const fs::path& m) { Remove(m / "main.cfg"); },
              {"NETWORKID=1"},
              0,
              "",
              false},
        // The trace and the work file of the sample board take about 8,600 bytes before the
        // report is put out; the whole run about 12,100.
        Fault{"DiskFullWhileTheReportIsWritten",
              nullptr,
              {"NETWORKID=1"},
              2,
              "quorl: cannot write C:\\KOVA\\NET\\ONE\\quorl.new",
              true,
              "",
              0,
              9000},
        Fault{"DiskFullAtTheReportsLastBytes",
              nullptr,
              {"NETWORKID=1"},
              2,
              "quorl: cannot write C:\\KOVA\\NET\\ONE\\quorl.new",
              true,
              "",
              0,
              12000},
        Fault{"InterruptedInTheMiddle",
              LargeList,
              {"NETWORKID=1"},
              130,
              "quorl: stopped by SIGINT\n",
              true,
              "Pass 1 of 3    100%\n",
              SIGINT},
        Fault{"TerminatedInTheMiddle",
              LargeList,
              {"NETWORKID=1"},
              toolkit::kExitSignalBase + SIGTERM,
              "quorl: stopped by SIGTERM\n",
              true,
              "Pass 1 of 3    100%\n",
              SIGTERM},
        Fault{"HungUpInTheMiddle",
              LargeList,
              {"NETWORKID=1"},
              toolkit::kExitSignalBase + SIGHUP,
              "quorl: stopped by SIGHUP\n",
              true,
              "Pass 1 of 3    100%\n",
              SIGHUP}),
    [](const auto& test) { return std::string(test.param.name); });

// Two report runs for one network would share the work file and the new report: the second
// waits for the first and says whose run it waits for, while a run for another network goes on
// at once.
TEST_F(QuorlBinaryTest, OverlappingRunsForOneNetworkTakeTurns) {
  LargeList(main());
  WriteFile(main() / "NET" / "THREE" / "subslist.net", "10                 Ten\r\n");
  const std::string quorl = std::string(KOVA_BIN_DIR) + "/quorl";
  const std::vector<std::string> environment = {"KOVA_DRIVE_C=" + dir_.path().string()};
  Child first(main(), {quorl, "NETWORKID=1"}, environment);
  ASSERT_TRUE(first.ReadUntil("Pass 1 of 3    100%\n")) << first.errors();
  first.Signal(SIGSTOP);  // held in the middle of its run
  // Started in the same second as a rule: the trace name the first holds is passed over.
  Child second(main(), {quorl, "NETWORKID=1"}, environment);
  EXPECT_TRUE(second.ReadUntil("Waiting for the report run of process " +
                               std::to_string(first.pid()) + " on C:\\KOVA\\NET\\ONE to end\n"))
      << second.out() << second.errors();
  EXPECT_FALSE(second.EndsWithin(std::chrono::milliseconds(300)));
  Ran other = Quorl({"NETWORKID=3"});
  EXPECT_EQ(other.status, 0) << other.errors;
  first.Signal(SIGCONT);
  Ran first_ran = first.Wait(), second_ran = second.Wait();
  EXPECT_EQ(first_ran.status, 0) << first_ran.errors;
  EXPECT_EQ(second_ran.status, 0) << second_ran.errors;
  const std::string report = ReadFile(Report());
  ASSERT_EQ(Quorl({"-q", "NETWORKID=1"}).status, 0);
  EXPECT_EQ(report, ReadFile(Report()));
  EXPECT_FALSE(fs::exists(main() / "NET" / "ONE" / "quorl.tmp"));
  EXPECT_FALSE(fs::exists(main() / "NET" / "ONE" / "quorl.new"));
}

// The real program on as many cores as `cpus` names ("0", "0,1"; empty for all of them), as a
// small machine or a pinned cron job runs it.
std::vector<std::string> OnCores(const std::string& cpus, std::vector<std::string> command) {
  if (cpus.empty()) return command;
  command.insert(command.begin(), {"/usr/bin/taskset", "-c", cpus});
  return command;
}

// What a stopped run may leave in the network directory and the network files directory:
// only the files that stood there before.
std::vector<std::string> Leftovers(const fs::path& main) {
  std::vector<std::string> left;
  for (const char* name :
       {"NET/ONE/quorl.new", "NET/ONE/quorl.json.new", "NET/ONE/quorl.tmp", "NET/zorna.net"}) {
    if (fs::exists(main / name)) left.push_back(name);
  }
  return left;
}

// The 300k-entry board of the stop tests, large enough that a stop finds each stage going on,
// and how quorl is run on it.
struct StopBoard {
  fs::path main, report;
  std::string quorl;
  std::vector<std::string> environment;
};

StopBoard MakeStopBoard(const fs::path& board) {
  const std::string make = std::string(KOVA_BIN_DIR) + "/make-large-board " + board.string() +
                           " 300000 2000 2000 5000 >/dev/null";
  if (std::system(make.c_str()) != 0) throw std::runtime_error("cannot make " + board.string());
  return {board / "KOVA", board / "KOVA" / "NET" / "ONE" / "quorl.txt",
          std::string(KOVA_BIN_DIR) + "/quorl", {"KOVA_DRIVE_C=" + board.string()}};
}

// A stop at any moment of a large run, on one core and on two, ends with 128 plus the signal
// and the program's own message, never an abort, removes what the run made for itself, keeps
// the last good report and leaves the trace named. The moments are spread over the time a
// whole run takes on the same cores, from its first line to near its end, so that the stop
// comes in each stage: the list's passes, the client scan with its marks, the area scan, the
// report's pieces.
TEST(QuorlStopTest, ASignalAtAnyMomentEndsCleanly) {
  ScopedTempDir dir;
  const StopBoard big = MakeStopBoard(dir.path() / "big");
  const fs::path& main = big.main;
  const fs::path& report = big.report;
  const std::string& quorl = big.quorl;
  const std::vector<std::string>& environment = big.environment;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const std::string cpus : {"0", "0,1"}) {
    auto started = std::chrono::steady_clock::now();
    Ran whole = RunProgram(main, OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
    const auto length = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.status, 0) << cpus << ": " << whole.errors;
    const std::string good = ReadFile(report);
    const fs::path json = main / "NET" / "ONE" / "quorl.json";
    constexpr int kMoments = 9;
    constexpr int kTriesSooner = 3;
    int stopped = 0;
    for (int moment = 0; moment < kMoments; ++moment) {
      const int signal = signals[moment % 3];
      auto delay = length * moment / (kMoments + 1);
      // A run that ended before the signal came, on a machine less busy than when the whole
      // run was timed, is run again with the signal sooner, a few times at most.
      for (int again = 0; again <= kTriesSooner; ++again, delay /= 2) {
        const std::string context = "cores " + cpus + ", " + std::string(::sigabbrev_np(signal)) +
                                    " at " + std::to_string(moment) + "/" +
                                    std::to_string(kMoments + 1) + " of the run, halved " +
                                    std::to_string(again) + " times";
        const std::string json_before = ReadFile(json);
        Child child(main, OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
        // The first line comes once the signals are the run's to answer.
        ASSERT_TRUE(child.ReadUntil("KOVA Message & File Area Subscription")) << context;
        std::this_thread::sleep_for(delay);
        child.Signal(signal);
        ASSERT_TRUE(child.EndsWithin(std::chrono::seconds(60))) << context;
        Ran ran = child.Wait();
        EXPECT_EQ(Leftovers(main), std::vector<std::string>()) << context;
        // Compared whole, not shown: the texts are megabytes long.
        EXPECT_TRUE(ReadFile(report) == good) << context << ": the report changed";
        if (ran.status == 0) continue;  // it had ended before the signal came: sooner
        ++stopped;
        EXPECT_TRUE(ReadFile(json) == json_before) << context << ": the JSON report changed";
        EXPECT_EQ(ran.status, toolkit::kExitSignalBase + signal) << context << ": " << ran.errors;
        EXPECT_NE(ran.errors.find("quorl: stopped by SIG" + std::string(::sigabbrev_np(signal)) +
                                  "\nquorl: the open trace is in C:\\KOVA\\QUORL"),
                  std::string::npos)
            << context << ": " << ran.errors;
        EXPECT_EQ(ran.errors.find("terminate"), std::string::npos) << context << ": " << ran.errors;
        // A run that ends, stopped, leaves exactly its entries: the room after them is cut.
        const std::size_t named = ran.errors.find("QUORL", ran.errors.find("the open trace is in"));
        const std::size_t name_end = ran.errors.find(' ', named);
        if (named != std::string::npos && name_end != std::string::npos) {
          const std::string trace = ReadFile(main / ran.errors.substr(named, name_end - named));
          EXPECT_TRUE(trace.ends_with("\r\n")) << context;
          EXPECT_EQ(trace.find('\0'), std::string::npos) << context << ": the trace has NUL bytes";
        }
        break;
      }
    }
    // The moments lie within a whole run's time, so most of them find the run going on.
    EXPECT_GE(stopped, kMoments / 2) << cpus;
  }
}

// A stop signal that comes once the run has ended whole, its summary out, while the program
// tidies up and exits, finds nothing left to stop: the run's own status stands, never a death
// by the signal that a cron script would take for a failed run.
TEST_F(QuorlBinaryTest, ASignalAfterTheSummaryLeavesTheRunsStatus) {
  const std::string quorl = std::string(KOVA_BIN_DIR) + "/quorl";
  const std::vector<std::string> environment = {"KOVA_DRIVE_C=" + dir_.path().string()};
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      Child child(main(), {quorl, "NETWORKID=1"}, environment);
      ASSERT_TRUE(child.ReadUntil("Report written")) << child.errors();
      child.Signal(signal);
      Ran ran = child.Wait();
      EXPECT_EQ(ran.status, 0) << ::sigabbrev_np(signal) << ", round " << round << ": "
                               << ran.errors;
      EXPECT_TRUE(ReadFile(Report()) == kExpected) << ::sigabbrev_np(signal);
    }
  }
}

// The traces the runs left in the main directory.
std::vector<fs::path> TracesIn(const fs::path& main) {
  std::vector<fs::path> traces;
  for (const auto& entry : fs::directory_iterator(main)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("QUORL") && name.ends_with(".LOG")) traces.push_back(entry.path());
  }
  return traces;
}

// Killed outright at any moment of a large run (no handler runs, no destructor), on one core
// and on all of them, the run leaves in its trace every open made so far: whole entries with
// only NUL bytes after the last. The runs open the same files in the same order, so of two
// kills the earlier's entries begin the later's; and the run after them all, its trace names
// taken by the killed ones, gives the same report.
TEST(QuorlStopTest, AKillAtAnyMomentLeavesEveryEntryInTheTrace) {
  ScopedTempDir dir;
  const StopBoard big = MakeStopBoard(dir.path() / "big");
  const fs::path& main = big.main;
  const fs::path& report = big.report;
  const std::string& quorl = big.quorl;
  const std::vector<std::string>& environment = big.environment;
  for (const std::string cpus : {"0", ""}) {
    auto started = std::chrono::steady_clock::now();
    Ran whole = RunProgram(main, OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
    const auto length = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(whole.status, 0) << cpus << ": " << whole.errors;
    const std::string good = ReadFile(report);
    constexpr int kMoments = 8;
    constexpr int kTriesSooner = 3;
    std::vector<std::string> left;  // the entries of each killed run's trace
    for (int moment = 1; moment <= kMoments; ++moment) {
      auto delay = length * moment / (kMoments + 2);
      // A run that ended before the kill came is run again with the kill sooner, as above.
      for (int again = 0; again <= kTriesSooner; ++again, delay /= 2) {
        const std::string context = "cores " + (cpus.empty() ? std::string("all") : cpus) +
                                    ", killed at " + std::to_string(moment) + "/" +
                                    std::to_string(kMoments + 2) + " of the run, halved " +
                                    std::to_string(again) + " times";
        const std::vector<fs::path> before = TracesIn(main);
        Child child(main, OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
        ASSERT_TRUE(child.ReadUntil("KOVA Message & File Area Subscription")) << context;
        // Up to four fifths of a whole run: the run's end leaves no trace to look at.
        std::this_thread::sleep_for(delay);
        child.Signal(SIGKILL);
        ASSERT_TRUE(child.EndsWithin(std::chrono::seconds(60))) << context;
        if (child.Wait().status == 0) continue;  // it had ended before the kill came: sooner
        std::vector<fs::path> made;
        for (const fs::path& trace : TracesIn(main)) {
          if (std::find(before.begin(), before.end(), trace) == before.end()) made.push_back(trace);
        }
        // None when the kill came after the run had ended its trace, as a whole run does.
        if (made.empty()) {
          EXPECT_TRUE(ReadFile(report) == good) << context << ": no trace, but no whole run";
          continue;
        }
        ASSERT_EQ(made.size(), 1u) << context;
        const std::string bytes = ReadFile(made[0]);
        std::string entries(toolkit::TraceEntries(bytes));
        // A kill in the middle of an open may cut that open's own entry, never an earlier one:
        // what follows the last whole entry is the start of the next.
        std::size_t whole_end = 0, line_ends = 0;
        for (std::size_t at = 0; (at = entries.find("\r\n", at)) != std::string::npos; at += 2) {
          if (++line_ends % 5 == 0) whole_end = at + 2;
        }
        entries.resize(whole_end);
        EXPECT_TRUE(entries.starts_with("File=")) << context;
        EXPECT_TRUE(entries.ends_with("\r\n")) << context;
        EXPECT_EQ(entries.find('\0'), std::string::npos) << context;
        std::size_t lines = 0, files = 0;
        for (std::size_t at = 0; (at = entries.find("\r\n", at)) != std::string::npos; at += 2) {
          ++lines;
        }
        for (std::size_t at = 0; (at = entries.find("\r\nFile=", at)) != std::string::npos;
             at += 2) {
          ++files;
        }
        EXPECT_EQ(lines, 5 * (files + 1)) << context << ": an entry is cut";
        left.push_back(entries);
        break;
      }
    }
    // Runs vary in length on a busy machine: enough kills must still find the run going on.
    EXPECT_GE(left.size(), std::size_t{2}) << cpus;
    std::sort(left.begin(), left.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    for (std::size_t k = 1; k < left.size(); ++k) {
      EXPECT_TRUE(left[k].starts_with(left[k - 1]))
          << cpus << ": the trace of " << left[k - 1].size() << " bytes does not begin the one of "
          << left[k].size();
    }
    Ran after = RunProgram(main, OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
    ASSERT_EQ(after.status, 0) << cpus << ": " << after.errors;
    EXPECT_TRUE(ReadFile(report) == good) << cpus << ": the report changed";
  }
}

// An empty subscription or area file named twice: the first test deletes it and the second
// finds it absent, on one core (no threads) as on all of them (the files opened ahead, which
// the deletion makes stale). The report, the summary and the files left are the same.
TEST_F(QuorlBinaryTest, AnEmptyFileNamedTwiceIsDeletedOnceAndAddsNothing) {
  const fs::path net = main() / "NET";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<fs::path> emptied;
  };
  const auto record_of = [&](const std::string& base) {
    std::string records = ReadFile(main() / "database.cfg");
    for (std::size_t at = 0; at + hostcfg::database_cfg::kRecordLength <= records.size();
         at += hostcfg::database_cfg::kRecordLength) {
      if (records.compare(at, base.size(), base) == 0) {
        return records.substr(at, hostcfg::database_cfg::kRecordLength);
      }
    }
    ADD_FAILURE() << base << " is not in database.cfg";
    return std::string();
  };
  const Case cases[] = {
      // net.1 names client 12 twice already.
      {"ClientFile",
       [&] { WriteFile(net / "ONE" / "y0000000.012", ""); },
       {net / "ONE" / "y0000000.012"}},
      {"TwoClientFiles",
       [&] {
         WriteFile(net / "ONE" / "y0000000.012", "");
         WriteFile(net / "ONE" / "y0000000.023", "");
         WriteFile(net / "net.1", ReadFile(net / "net.1") + "client=23\r\nclient=23\r\n");
       },
       {net / "ONE" / "y0000000.012", net / "ONE" / "y0000000.023"}},
      {"AreaFile",
       [&] {
         WriteFile(main() / "AREAS" / "NEWS.NET", "");
         WriteFile(main() / "database.cfg", ReadFile(main() / "database.cfg") + record_of("NEWS"));
       },
       {main() / "AREAS" / "NEWS.NET"}},
  };
  const std::string quorl = std::string(KOVA_BIN_DIR) + "/quorl";
  const std::vector<std::string> environment = {"KOVA_DRIVE_C=" + dir_.path().string()};
  const std::string pristine = (dir_.path() / "pristine").string();
  fs::copy(main(), pristine, fs::copy_options::recursive);
  for (const Case& c : cases) {
    std::map<std::string, std::map<std::string, std::string>> left;
    std::map<std::string, std::string> summaries;
    for (const std::string cpus : {"0", ""}) {
      fs::remove_all(main());
      fs::copy(pristine, main(), fs::copy_options::recursive);
      c.spoil();
      Ran ran = RunProgram(main(), OnCores(cpus, {quorl, "NETWORKID=1"}), environment);
      const std::string context =
          std::string(c.name) + (cpus.empty() ? ", all cores" : ", one core");
      EXPECT_EQ(ran.status, 0) << context << ": " << ran.errors;
      EXPECT_EQ(ran.errors, "") << context;
      for (const fs::path& emptied : c.emptied) {
        EXPECT_FALSE(fs::exists(emptied)) << context << ": " << emptied;
      }
      summaries[cpus] = ran.out.substr(std::min(ran.out.find("Report written"), ran.out.size()));
      left[cpus] = Snapshot(main());
      left[cpus].erase("NET/ONE/quorl.json");  // it holds the time of the run
    }
    EXPECT_EQ(summaries["0"], summaries[""]) << c.name;
    EXPECT_TRUE(left["0"] == left[""]) << c.name << ": the files left differ";
  }
}

// A board whose host folder has another name than its main directory (C:\KOVA in
// /srv/bbs/c/board), with no KOVA_DRIVE_C: paths inside the main directory map inside the
// start directory, the main directory itself too, and the run ends where it began. The
// network's directory lies beside the main directory on the same drive (C:\ONE), so that a
// folder of the drive's root is looked up before the main directory is.
TEST_F(QuorlBinaryTest, AMainDirectoryUnderAnotherNameNeedsNoDriveSetting) {
  const fs::path drive = dir_.path() / "c";
  const fs::path board = drive / "board";
  fs::create_directories(drive);
  fs::copy(main(), board, fs::copy_options::recursive);
  fs::rename(board / "NET" / "ONE", drive / "ONE");
  std::string net = ReadFile(board / "NET" / "net.1");
  const std::string netdir = "netdir=C:\\KOVA\\NET\\ONE";
  net.replace(net.find(netdir), netdir.size(), "netdir=C:\\ONE");
  WriteFile(board / "NET" / "net.1", net);
  Ran ran = RunProgram(board, {std::string(KOVA_BIN_DIR) + "/quorl", "NETWORKID=1"}, {});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.out.find("Report written to C:\\ONE\\quorl.txt (" +
                         (drive / "ONE" / "quorl.txt").string() + ")"),
            std::string::npos)
      << ran.out;
  EXPECT_EQ(ReadFile(drive / "ONE" / "quorl.txt"), kExpected);
  EXPECT_FALSE(fs::exists(drive / "KOVA"));
  for (const auto& entry : fs::directory_iterator(board)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("QUORL")) << entry.path();
  }
}

// Optional files the report can do without: the run goes on, says so in its summary and makes
// none of them.
TEST_F(QuorlBinaryTest, OptionalFilesAreNamedInTheSummaryAndNotMade) {
  Remove(main() / "main.cfg");
  Remove(main() / "NET" / "define.net");
  Remove(main() / "NET" / "ONE" / "y0000000.023");
  Ran ran = Quorl({"NETWORKID=1"});
  ASSERT_EQ(ran.status, 0) << ran.errors;
  EXPECT_NE(ran.out.find("; main.cfg is missing; 2 client nodes have no subscription file: 23, "
                         "407; 1 area has no .NET file: LOCAL\n"),
            std::string::npos)
      << ran.out;
  EXPECT_FALSE(fs::exists(main() / "main.cfg"));
  EXPECT_FALSE(fs::exists(main() / "NET" / "define.net"));
  EXPECT_FALSE(fs::exists(main() / "NET" / "ONE" / "y0000000.023"));
}

// Files the run only reads may be read-only on the board (root is not stopped by file modes,
// so a seam refuses every open of them that could write).
class ReadOnlyFiles : public platform::FileSystemWrapper {
 public:
  ReadOnlyFiles(platform::FileSystem& target, std::vector<std::string> names)
      : FileSystemWrapper(target), names_(std::move(names)) {}
  std::unique_ptr<platform::File> Open(const fs::path& path, const platform::OpenOptions& options,
                                       std::error_code& error) override {
    bool read_only = std::find(names_.begin(), names_.end(), path.filename()) != names_.end();
    if (read_only && (options.access != platform::Access::kRead || options.create ||
                      options.truncate || options.append)) {
      error = std::make_error_code(std::errc::read_only_file_system);
      return nullptr;
    }
    return target_.Open(path, options, error);
  }

 private:
  std::vector<std::string> names_;
};

TEST(QuorlReadOnlyTest, FilesOnlyReadMayBeReadOnly) {
  ScopedTempDir dir;
  testing_support::BoardBuilder board(dir.path());  // then the sample board over it
  fs::copy(kSource / "examples" / "board", dir.path() / "KOVA",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  platform::RealFileSystem real;
  ReadOnlyFiles read_only(real, {"net.0", "define.net", "main.cfg", "syspaths.cfg", "database.cfg",
                                 "net.1", "subslist.net"});
  auto result = testing_support::RunQuorlOn(board, {"NETWORKID=1"}, &read_only);
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(ReadFile(dir.path() / "KOVA" / "NET" / "ONE" / "quorl.txt"), kExpected);
}

}  // namespace

namespace {

// One 80x25 tmux window with a shell of its own, on a tmux server of its own, so that tests
// run side by side never meet.
class TmuxWindow {
 public:
  explicit TmuxWindow(const fs::path& directory)
      : socket_("kova-quorl-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)),
        directory_(directory) {
    Tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "w", "-c", directory.string(),
          "env PS1='$ ' bash --norc --noprofile"});
  }
  ~TmuxWindow() { Tmux({"kill-server"}); }
  TmuxWindow(const TmuxWindow&) = delete;
  TmuxWindow& operator=(const TmuxWindow&) = delete;

  void Type(const std::string& line) {
    Tmux({"send-keys", "-t", "w", "-l", line});
    Tmux({"send-keys", "-t", "w", "Enter"});
  }
  void Keys(const std::string& keys) { Tmux({"send-keys", "-t", "w", keys}); }
  // The 25 rows as the terminal shows them, each cut at its last character.
  std::vector<std::string> Screen() {
    std::string text = Tmux({"capture-pane", "-p", "-t", "w"}).out;
    std::vector<std::string> rows;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      rows.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return rows;
  }
  // Waits up to 20 seconds for a row that holds the text; its index, or -1.
  int WaitFor(const std::string& text) {
    for (int tries = 0; tries < 2000; ++tries) {
      auto rows = Screen();
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].find(text) != std::string::npos) return static_cast<int>(r);
      }
      ::usleep(10000);
    }
    return -1;
  }

 private:
  Ran Tmux(std::vector<std::string> words) {
    words.insert(words.begin(), {"/usr/bin/tmux", "-L", socket_});
    return RunProgram(directory_, words, {});
  }
  static inline int count_ = 0;
  std::string socket_;
  fs::path directory_;
};

std::string Rows(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

class QuorlTerminalTest : public QuorlBinaryTest {
 protected:
  std::string Command(const std::string& arguments) const {
    return "KOVA_DRIVE_C='" + dir_.path().string() + "' '" + KOVA_BIN_DIR + "/quorl' " + arguments +
           "; echo \"ENDED $?\"";
  }
};

TEST_F(QuorlTerminalTest, TheFatalMessageAndTheLastProgressStayReadable) {
  // Pass 1 counts the range, then the run stops: its progress is drawn before the message.
  WriteFile(main() / "NET" / "ONE" / "subslist.net", "1-2000000000       Everything\r\n");
  TmuxWindow window(main());
  window.Type(Command("NETWORKID=1"));
  int ended = window.WaitFor("ENDED 1");
  ASSERT_GE(ended, 0) << Rows(window.Screen());
  auto rows = window.Screen();
  int progress = -1, message = -1;
  for (int r = 0; r < ended; ++r) {
    if (rows[std::size_t(r)] == "    Pass 1 of 3    100%") progress = r;
    if (rows[std::size_t(r)].starts_with("*** Fatal Error - ")) message = r;
  }
  EXPECT_EQ(rows[0], "KOVA Message & File Area Subscription 5.60.01") << Rows(rows);
  EXPECT_GE(progress, 0) << Rows(rows);
  EXPECT_GT(message, progress) << Rows(rows);
  // The whole message, wrapped over its rows, then the note on the trace, then the shell.
  std::string below;
  for (int r = message; r < ended; ++r) below += rows[std::size_t(r)];
  EXPECT_NE(below.find("names 2000000000 subs, more than"), std::string::npos) << Rows(rows);
  EXPECT_NE(below.find("a run can hold ***"), std::string::npos) << Rows(rows);
  EXPECT_NE(below.find("quorl: the open trace is in C:\\KOVA\\QUORL"), std::string::npos)
      << Rows(rows);
}

TEST_F(QuorlTerminalTest, CtrlCLeavesTheWholeScreenScrollingAgain) {
  LargeList(main());
  TmuxWindow window(main());
  window.Type(Command("NETWORKID=1") + "; seq 1 20");
  ASSERT_GE(window.WaitFor("Pass 2 of 3"), 0) << Rows(window.Screen());
  window.Keys("C-c");
  ASSERT_GE(window.WaitFor("ENDED 130"), 0) << Rows(window.Screen());
  ASSERT_GE(window.WaitFor("20"), 0) << Rows(window.Screen());
  auto rows = window.Screen();
  // With the work area's scroll region left set, the numbers would scroll below the banner
  // and leave it standing; with the whole screen scrolling they push it off the top.
  EXPECT_EQ(rows.at(0).find("KOVA Message"), std::string::npos) << Rows(rows);
  EXPECT_NE(Rows(rows).find("quorl: stopped by SIGINT\n"), std::string::npos) << Rows(rows);
  EXPECT_FALSE(fs::exists(main() / "NET" / "ONE" / "quorl.tmp"));
  EXPECT_FALSE(fs::exists(main() / "NET" / "ONE" / "quorl.new"));
}

}  // namespace

namespace {

// Started outside a board, the programs say so and leave nothing in the directory they were
// started in.
TEST(OutsideTheBoardTest, TheProgramsLeaveNoTrace) {
  const std::vector<std::vector<std::string>> commands = {
      {"quorl", "NETWORKID=1"},
      {"kova-fido", "NETWORKID=2", "route", "2:250/1"},
  };
  for (auto command : commands) {
    ScopedTempDir elsewhere;
    command[0] = std::string(KOVA_BIN_DIR) + "/" + command[0];
    Ran ran = RunProgram(elsewhere.path(), command, {});
    EXPECT_EQ(ran.status, toolkit::kExitFatal) << command[0];
    EXPECT_EQ(ran.errors,
              "*** Fatal Error - Not being run from main KOVA directory (syspaths.cfg "
              "is not in " +
                  elsewhere.path().string() + ") ***\n")
        << command[0];
    EXPECT_TRUE(fs::is_empty(elsewhere.path())) << command[0];
  }
}

}  // namespace
