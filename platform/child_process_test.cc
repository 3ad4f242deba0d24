#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/test_support.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The members go in reverse order, so the child is ended and reaped before our end of the pair
// closes.
struct Started {
  FileDescriptor ours;
  ChildProcess child;
};

// Starts `sh -c script` with the other end of a connected pair as descriptor 3.
Started Start(const std::string& script, std::vector<std::string> environment = {}) {
  Started started;
  FileDescriptor theirs;
  EXPECT_FALSE(ConnectedPair(started.ours, theirs));
  ProgramStart program;
  program.arguments = {"sh", "-c", script};
  program.environment = std::move(environment);
  program.environment.push_back("PATH=/usr/bin:/bin");
  program.handed = {theirs.get()};
  program.handed_as = 3;
  EXPECT_FALSE(ChildProcess::Start(program, started.child));
  return started;
}

// Collects text until the stream ends, a wait or read fails, or five seconds pass with nothing to
// read. Each case returns what came so far, so a failure shows up as short text in the caller's
// comparison. The limit applies to each wait, not to the whole reading.
std::string ReadAll(int fd) {
  std::string got;
  char buffer[256];
  for (;;) {
    std::array<Watch, 1> watch{Watch{fd, true}};
    if (WaitFor(watch, 5000ms) || !watch[0].readable) return got;
    std::size_t n = 0;
    if (ReadSome(fd, buffer, sizeof buffer, n) || n == 0) return got;
    got.append(buffer, n);
  }
}

TEST(ChildProcessTest, TheProgramGetsItsDescriptorItsEnvironmentAndNothingElse) {
  Started started =
      Start("printf \"$GREETING\" >&3; ls /proc/self/fd >&3; exit 4", {"GREETING=hi"});
  std::string got = ReadAll(started.ours.get());
  // 0, 1 and 2, the handed descriptor, and the one ls reads /proc/self/fd through.
  EXPECT_EQ(got, "hi0\n1\n2\n3\n4\n");
  ProgramEnding ending = started.child.EndAndReap(SystemClock(), 1000ms);
  EXPECT_TRUE(ending.exited);
  EXPECT_EQ(ending.status, 4);
  EXPECT_EQ(ending.Describe(), "exit status 4");
}

TEST(ChildProcessTest, ACrashIsToldByItsSignal) {
  Started started = Start("kill -SEGV $$");
  std::array<Watch, 1> ended{Watch{started.child.ended_fd(), true}};
  ASSERT_FALSE(WaitFor(ended, 5000ms));
  EXPECT_TRUE(ended[0].readable);
  EXPECT_TRUE(started.child.HasEnded());
  ProgramEnding ending = started.child.EndAndReapNow();
  EXPECT_FALSE(ending.exited);
  EXPECT_EQ(ending.signal, SIGSEGV);
  EXPECT_EQ(ending.Describe().rfind("killed by signal 11 (", 0), 0u) << ending.Describe();
  EXPECT_EQ(ending.ExitStatus(), kExitSignalBase + SIGSEGV);
  // A held program is told the same way.
  EXPECT_EQ(RunTiedProgram({"sh", "-c", "kill -SEGV $$"}), kExitSignalBase + SIGSEGV);
  EXPECT_EQ(RunTiedProgram({"sh", "-c", "exit 4"}), 4);
}

TEST(ChildProcessTest, EndingTheProgramEndsEverythingItStarted) {
  // One child stays in the group and ignores the polite signals; the program waits for ever.
  Started started = Start("trap '' HUP TERM; sleep 300 & echo $! >&3; exec sleep 300");
  std::array<Watch, 1> said{Watch{started.ours.get(), true}};
  ASSERT_FALSE(WaitFor(said, 5000ms));
  char text[32] = {};
  std::size_t got = 0;
  ASSERT_FALSE(ReadSome(started.ours.get(), text, sizeof text - 1, got));
  int leftover = std::atoi(text);
  ASSERT_GT(leftover, 0) << text;
  EXPECT_FALSE(started.child.HasEnded());
  EXPECT_TRUE(started.child.GroupHasOthers());
  auto start = std::chrono::steady_clock::now();
  ProgramEnding ending = started.child.EndAndReap(SystemClock(), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(ending.signal, SIGKILL);  // it ignored the polite signals too
  EXPECT_FALSE(started.child.running());
  // The leftover is gone (killed, then reaped by whoever adopted it).
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(leftover, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

// Daemons leave the program's group and session, and the program itself, and still belong to
// the call: a setsid one, and one that forks twice so that its parent is gone.
TEST(ChildProcessTest, WhatTheProgramDetachedFromItselfEndsWithItToo) {
  for (const std::string detach :
       {"setsid sh -c 'trap \"\" HUP TERM; echo $$ >&3; exec sleep 300' &",
        "setsid sh -c 'sh -c \"echo \\$\\$ >&3; exec sleep 300\" & exit' & sleep 0.2;"}) {
    SCOPED_TRACE(detach);
    Started started = Start(detach + " sleep 0.2; exit 5");
    std::array<Watch, 1> said{Watch{started.ours.get(), true}};
    ASSERT_FALSE(WaitFor(said, 5000ms));
    char text[32] = {};
    std::size_t got = 0;
    ASSERT_FALSE(ReadSome(started.ours.get(), text, sizeof text - 1, got));
    int detached = std::atoi(text);
    ASSERT_GT(detached, 0) << text;
    std::array<Watch, 1> ended{Watch{started.child.ended_fd(), true}};
    ASSERT_FALSE(WaitFor(ended, 5000ms));
    ASSERT_TRUE(ended[0].readable);
    EXPECT_TRUE(started.child.HasEnded());
    EXPECT_TRUE(started.child.GroupHasOthers());
    EXPECT_EQ(::kill(detached, 0), 0) << "the detached one lives on until the call ends";
    ProgramEnding ending = started.child.EndAndReap(SystemClock(), 300ms);
    EXPECT_TRUE(ending.exited);
    EXPECT_EQ(ending.status, 5);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = ::kill(detached, 0) != 0;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << detached;
  }
}

// The patience is a time on the clock the owner gives: a program that ends when asked is
// reaped with the clock standing still; one that ignores the asking is killed only once the
// clock has been moved past the patience, however long that takes in real time.
TEST(ChildProcessOnAMovedClock, TheGroupIsKilledWhenTheClockPassesThePatience) {
  struct Case {
    const char* what;
    std::string script;
    bool needs_the_clock;
    int signal;  // what ended the program
  } kCases[] = {
      {"ends when asked", "echo ready >&3; exec sleep 300", false, SIGHUP},
      {"ignores the asking", "trap '' HUP TERM; echo ready >&3; exec sleep 300", true, SIGKILL},
      {"ended, leaving one that ignores it", "trap '' HUP TERM; sleep 300 & echo ready >&3; exit 3",
       true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Started started = Start(c.script);
    std::array<Watch, 1> said{Watch{started.ours.get(), true}};
    ASSERT_FALSE(WaitFor(said, 5000ms));
    char text[16] = {};
    std::size_t got = 0;
    ASSERT_FALSE(ReadSome(started.ours.get(), text, sizeof text - 1, got));
    ASSERT_STREQ(text, "ready\n");
    ManualClock clock;
    auto ending =
        std::async(std::launch::async, [&] { return started.child.EndAndReap(clock, 30s); });
    if (c.needs_the_clock) {
      EXPECT_EQ(ending.wait_for(100ms), std::future_status::timeout) << "before any move";
      clock.Advance(29s);
      EXPECT_EQ(ending.wait_for(100ms), std::future_status::timeout) << "within the patience";
      clock.Advance(2s);
    }
    ASSERT_EQ(ending.wait_for(10s), std::future_status::ready);
    ProgramEnding ended = ending.get();
    EXPECT_EQ(ended.signal, c.signal) << ended.Describe();
    EXPECT_FALSE(started.child.running());
  }
}

TEST(ChildProcessTest, AProgramThatIsNotThereIsAnError) {
  ProgramStart program;
  // The failure has to come back from Start itself, not as the exit status of a child that could
  // not run the program.
  program.arguments = {"/nonexistent/program"};
  ChildProcess child;
  EXPECT_EQ(ChildProcess::Start(program, child), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(child.running());
}

// Whether SIGPIPE is ignored, from the "SigIgn:\tMASK" line of /proc/PID/status.
bool IgnoresBrokenPipe(const std::string& status) {
  const std::string label = "SigIgn:\t";
  std::size_t at = status.find(label);
  EXPECT_NE(at, std::string::npos) << status;
  // The failure is already recorded. Going on would add the label's 8 characters to npos, which
  // wraps round to offset 7.
  if (at == std::string::npos) return true;
  // The mask is hexadecimal with signal n at bit n - 1. SIGPIPE is 13, so it is bit 12: a mask of
  // 1000 shifted right by 12 leaves 1, meaning ignored.
  return (std::stoull(status.substr(at + label.size()), nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
}

// The programs this one starts get the usual signal dispositions, even though this one
// writes to closed pipes with an error instead of being ended (SIGPIPE ignored).
TEST(ChildProcessTest, ProgramsStartedDoNotInheritAnIgnoredBrokenPipe) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  const std::string report = "grep SigIgn /proc/self/status";
  ASSERT_TRUE(IgnoresBrokenPipe(testing_support::ReadFile("/proc/self/status")));

  Started started = Start(report + " >&3");
  EXPECT_FALSE(IgnoresBrokenPipe(ReadAll(started.ours.get())));
  started.child.EndAndReap(SystemClock(), 1000ms);
  // A held program and the console's shell commands.
  testing_support::ScopedTempDir temp;
  std::string file = (temp.path() / "status").string();
  EXPECT_EQ(RunTiedProgram({"sh", "-c", report + " >" + file}), 0);
  EXPECT_FALSE(IgnoresBrokenPipe(testing_support::ReadFile(file)));
  ::sigaction(SIGPIPE, &before, nullptr);
}

TEST(PrivateFileTest, MadeForTheOwnerAndNeverWrittenOver) {
  testing_support::ScopedTempDir temp;
  std::filesystem::path file = temp.path() / "secret";
  ASSERT_FALSE(CreatePrivateFile(file, "one"));
  EXPECT_EQ(CreatePrivateFile(file, "two"), std::errc::file_exists);
  std::string bytes;
  ASSERT_FALSE(ReadWholeFile(file, FileGuard::kOwnerOnly, bytes));
  EXPECT_EQ(bytes, "one");
  EXPECT_EQ(ReadWholeFile(temp.path() / "absent", FileGuard::kAnyone, bytes),
            std::errc::no_such_file_or_directory);
  // A FIFO where the key or the users file belongs is refused at once, not waited on.
  std::filesystem::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(fifo, FileGuard::kAnyone, bytes), std::errc::invalid_argument);
}

TEST(PrivateFileTest, EachGuardRefusesTheModesAndOwnersThatLetOthersIn) {
  testing_support::ScopedTempDir temp;
  std::filesystem::path file = temp.path() / "secret";
  testing_support::WriteFile(file, "text");
  const auto refused_owner = std::make_error_code(std::errc::operation_not_permitted);
  const auto refused_mode = std::make_error_code(std::errc::permission_denied);
  struct Case {
    mode_t mode;
    bool owned_by_another;
    std::error_code owner_only, owner_writes_only;
  } cases[] = {
      {0600, false, {}, {}},
      {0400, false, {}, {}},
      {0644, false, refused_mode, {}},
      {0640, false, refused_mode, {}},
      {0660, false, refused_mode, refused_mode},
      {0602, false, refused_mode, refused_mode},
      {0600, true, refused_owner, refused_owner},
      {0644, true, refused_owner, refused_owner},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << (c.owned_by_another ? " another's" : ""));
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    // Another user's file can be made only by the superuser; others skip those rows.
    uid_t owner = ::geteuid();
    if (c.owned_by_another) {
      if (owner != 0) continue;
      owner = 65534;
    }
    ASSERT_EQ(::chown(file.c_str(), owner, static_cast<gid_t>(-1)), 0);
    std::string bytes;
    EXPECT_EQ(ReadWholeFile(file, FileGuard::kOwnerOnly, bytes), c.owner_only);
    EXPECT_EQ(ReadWholeFile(file, FileGuard::kOwnerWritesOnly, bytes), c.owner_writes_only);
    EXPECT_FALSE(ReadWholeFile(file, FileGuard::kAnyone, bytes));
    EXPECT_EQ(bytes, "text");
  }
}

TEST(SocketTest, AListenerTellsTheCallersAddressAndAHangUpIsSeen) {
  TcpListener listener;
  // Port 0 lets the system choose a free port, which port() then tells.
  ASSERT_FALSE(TcpListener::Open("127.0.0.1", "0", listener));
  ASSERT_NE(listener.port(), 0);
  FileDescriptor connection, caller;
  std::string address;
  // Nobody has called yet, so this also shows that Accept returns at once instead of blocking.
  EXPECT_EQ(listener.Accept(connection, address), std::errc::resource_unavailable_try_again);
  ASSERT_FALSE(ConnectTcp("127.0.0.1", std::to_string(listener.port()), caller));
  std::array<Watch, 1> waiting{Watch{listener.fd(), true}};
  ASSERT_FALSE(WaitFor(waiting, 5000ms));
  ASSERT_FALSE(listener.Accept(connection, address));
  EXPECT_EQ(address, "127.0.0.1");
  caller.Reset();
  std::array<Watch, 1> watch{Watch{connection.get(), true}};
  ASSERT_FALSE(WaitFor(watch, 5000ms));
  EXPECT_TRUE(watch[0].readable);
  char byte;
  // Starts at 1 so that the 0 expected below must have been written by ReadSome.
  std::size_t got = 1;
  EXPECT_FALSE(ReadSome(connection.get(), &byte, 1, got));
  EXPECT_EQ(got, 0u);  // the caller's end

  TcpListener taken;
  // The first listener still holds this port.
  EXPECT_EQ(TcpListener::Open("127.0.0.1", std::to_string(listener.port()), taken),
            std::errc::address_in_use);
  // The .invalid domain is reserved and never resolves. Only the category is compared, since the
  // code itself can depend on the resolver.
  EXPECT_EQ(TcpListener::Open("no.such.host.invalid", "0", taken).category(), ResolveCategory());
}

}  // namespace
}  // namespace platform
