/*
 * Checks the outbound's names and texts by plain comparison, and the busy flag against real files
 * and real processes. The naming tests parse an address and compare the paths built from it,
 * touching no disk. The flag tests write a flag by hand, call BusyFlag::Take and look at the file,
 * the refusal text or the error that results. Whether the process a flag names still runs decides
 * the outcome, so children are forked to supply numbers that are alive or gone.
 */
#include "fido/outbound.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// Net and node, or a point, are written as hexadecimal digits: 250 is fa, so 2:250/2 gives
// 00fa0002, and point 300 is 12c, so its files are 0000012c.* in the .pnt folder. Zone 2 is passed
// as the outbound's own and gets no suffix, while zone 1 goes to out.001.
TEST(OutboundNames, ZonesPointsAndFlavours) {
  struct Case {
    std::string_view to;
    Flavour flavour;
    std::string packet, busy_flag;
  };
  const Case cases[] = {
      {"2:250/2", Flavour::kNormal, "out/00fa0002.out", "out/00fa0002.bsy"},
      {"2:250/2", Flavour::kCrash, "out/00fa0002.cut", "out/00fa0002.bsy"},
      {"2:250/2", Flavour::kHold, "out/00fa0002.hut", "out/00fa0002.bsy"},
      {"2:250/2", Flavour::kDirect, "out/00fa0002.dut", "out/00fa0002.bsy"},
      {"2:250/2", Flavour::kImmediate, "out/00fa0002.iut", "out/00fa0002.bsy"},
      {"2:32767/65", Flavour::kNormal, "out/7fff0041.out", "out/7fff0041.bsy"},
      {"2:0/0", Flavour::kNormal, "out/00000000.out", "out/00000000.bsy"},
      {"1:123/45", Flavour::kNormal, "out.001/007b002d.out", "out.001/007b002d.bsy"},
      {"4095:1/1", Flavour::kHold, "out.fff/00010001.hut", "out.fff/00010001.bsy"},
      {"2:250/2.7", Flavour::kNormal, "out/00fa0002.pnt/00000007.out",
       "out/00fa0002.pnt/00000007.bsy"},
      {"3:10/20.300", Flavour::kCrash, "out.003/000a0014.pnt/0000012c.cut",
       "out.003/000a0014.pnt/0000012c.bsy"},
  };
  for (const Case& c : cases) {
    std::optional<FidoAddress> to = ParseNodeAddress(c.to);
    ASSERT_TRUE(to) << c.to;
    // With a trailing slash the path's last component is empty, so a zone suffix simply appended
    // would give "/b/out/.001" instead of "/b/out.001". Both spellings must lead to the same
    // names.
    for (std::string outbound : {"/b/out", "/b/out/"}) {
      OutboundNames names = OutboundNamesFor(outbound, 2, *to, c.flavour);
      EXPECT_EQ(names.packet, "/b/" + c.packet) << c.to << " " << outbound;
      EXPECT_EQ(names.busy_flag, "/b/" + c.busy_flag) << c.to << " " << outbound;
      EXPECT_EQ(names.folder, names.packet.parent_path()) << c.to;
    }
  }
}

TEST(OutboundNames, FlavourAndAddressTexts) {
  EXPECT_EQ(ParseFlavour("normal"), Flavour::kNormal);
  EXPECT_EQ(ParseFlavour("immediate"), Flavour::kImmediate);
  // Matching is exact: a capital, a file extension or a trailing blank is refused.
  for (std::string_view wrong : {"", "Crash", "cut", "normal "}) {
    EXPECT_FALSE(ParseFlavour(wrong)) << wrong;
  }
  std::optional<FidoAddress> point = ParseNodeAddress("2:250/2.7");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->zone, 2);
  EXPECT_EQ(point->net, 250);
  EXPECT_EQ(point->node, 2);
  EXPECT_EQ(point->point, 7);
  // Zones 0 and 4096 and net 32768 lie just outside the ranges; the others lack a part, have text
  // left over or hold something that is not a number.
  for (std::string_view wrong :
       {"", "2:250", "250/2", "0:250/2", "4096:1/1", "2:32768/1", "2:250/2.", "2:250/2.7.1",
        "2:250/2@fidonet", " 2:250/2", "2:-1/2", "2:250/x"}) {
    EXPECT_FALSE(ParseNodeAddress(wrong)) << wrong;
  }
}

// A process of our own making: one that runs until killed, or one that has already ended.
class OtherProcess {
 public:
  explicit OtherProcess(bool keep_running) {
    pid_ = ::fork();
    // The child leaves through _exit, so it runs none of the test's destructors, which would
    // otherwise act on the parent's files.
    if (pid_ == 0) {
      if (keep_running) ::pause();
      ::_exit(0);
    }
    // An ended child keeps its process number until it is waited for, so it must be reaped before
    // the number counts as gone.
    if (!keep_running) Reap();
  }
  ~OtherProcess() {
    if (running_) {
      ::kill(pid_, SIGKILL);
      Reap();
    }
  }
  int pid() const { return static_cast<int>(pid_); }

 private:
  void Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    running_ = false;
  }
  pid_t pid_;
  // Cleared once the child is reaped: its number may then belong to another process, which the
  // destructor must not kill.
  bool running_ = true;
};

class BusyFlagTest : public ::testing::Test {
 protected:
  // Declared before `flag`, whose initializer calls dir.path(); members are initialized in the
  // order they are declared.
  ScopedTempDir dir;
  platform::RealFileSystem file_system;
  // The waits move it on; a flag that another process lets go of is waited for in real time.
  platform::FixedClock clock;
  platform::SystemClock real_clock;
  std::filesystem::path flag = dir.path() / "00fa0002.bsy";
};

TEST_F(BusyFlagTest, TakenHoldsOurProcessAndGoesWithTheObject) {
  std::string refusal;
  {
    std::optional<BusyFlag> taken =
        BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal);
    ASSERT_TRUE(taken) << refusal;
    EXPECT_EQ(ReadFile(flag), std::to_string(::getpid()) + "\n");
    // Moving out of the optional's value does not empty the optional. The reset below therefore
    // destroys a moved-from BusyFlag, which must leave the file to `moved`; the file goes only at
    // the end of the block.
    BusyFlag moved = std::move(*taken);
    taken.reset();
    EXPECT_TRUE(std::filesystem::exists(flag));
    // A second taker in the same process is another program as far as the flag goes.
    EXPECT_FALSE(BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal));
  }
  EXPECT_FALSE(std::filesystem::exists(flag));
}

TEST_F(BusyFlagTest, HeldByARunningProcessIsRefusedAfterWaitingAndLeftAsItWas) {
  OtherProcess mailer(true);
  std::string held = std::to_string(mailer.pid()) + "\n";
  WriteFile(flag, held);
  std::string refusal;
  const platform::Clock::Instant before = clock.Steady();
  EXPECT_FALSE(BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(300), refusal));
  // The waits must add up to exactly the patience, neither giving up early nor running past it.
  EXPECT_EQ(clock.Steady() - before, std::chrono::milliseconds(300));
  EXPECT_NE(refusal.find(flag.string() + " is held by process " + std::to_string(mailer.pid())),
            std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("gave up after 0.3 s"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(flag), held);

  // A flag without a process number (some tossers leave it empty) is held as well.
  WriteFile(flag, "");
  // No patience still means one try. The text expected next lacks "by process", so it cannot be
  // the refusal left from the call above.
  EXPECT_FALSE(BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal));
  EXPECT_NE(refusal.find("is held; gave up"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(flag), "");
}

TEST_F(BusyFlagTest, ReleasedWhileWaitingIsTaken) {
  WriteFile(flag, "1\n");  // process 1 always runs
  pid_t releaser = ::fork();
  if (releaser == 0) {
    ::usleep(200'000);
    std::filesystem::remove(flag);
    ::_exit(0);
  }
  std::string refusal;
  // The real clock is needed here: the fixed one would use up the 3000 ms without giving the child
  // its 200 ms to remove the flag.
  std::optional<BusyFlag> taken =
      BusyFlag::Take(file_system, real_clock, flag, std::chrono::milliseconds(3000), refusal);
  // The child is reaped before the assertion, which returns from the test when it fails.
  int status = 0;
  ::waitpid(releaser, &status, 0);
  ASSERT_TRUE(taken) << refusal;
  EXPECT_EQ(ReadFile(flag), std::to_string(::getpid()) + "\n");
}

// As a mailer does with a stale flag: one whose process is gone is taken over without waiting.
TEST_F(BusyFlagTest, LeftByADeadProcessIsTakenOverAtOnce) {
  OtherProcess gone(false);
  // The leading blank must not keep the number from being read.
  WriteFile(flag, " " + std::to_string(gone.pid()) + "\n");
  // A flag is made under a name of its run's own and renamed into place: one that a kill cut
  // short there is cleared away too.
  const std::filesystem::path half_made = flag.string() + "-" + std::to_string(gone.pid()) + ".tmp";
  WriteFile(half_made, "");
  std::string refusal;
  std::optional<BusyFlag> taken =
      BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal);
  ASSERT_TRUE(taken) << refusal;
  EXPECT_FALSE(std::filesystem::exists(half_made));
  // One entry, the flag itself, shows that the takeover left no temporary file of its own either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
  EXPECT_EQ(taken->left_by(), gone.pid());
  EXPECT_EQ(ReadFile(flag), std::to_string(::getpid()) + "\n");
  EXPECT_EQ(taken->TakeoverNote(), "busy flag " + flag.string() + " was left by process " +
                                       std::to_string(gone.pid()) +
                                       ", which no longer runs; taken over");
  // The flag must be gone before the next Take, which would otherwise find it held by this running
  // process.
  taken.reset();
  EXPECT_FALSE(std::filesystem::exists(flag));
  // A flag made afresh says nothing.
  std::optional<BusyFlag> fresh =
      BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal);
  ASSERT_TRUE(fresh) << refusal;
  EXPECT_EQ(fresh->left_by(), 0);
  EXPECT_EQ(fresh->TakeoverNote(), "");
}

// Of several runs that find the same stale flag at once exactly one takes it: none removes the
// flag another has made in its place.
TEST_F(BusyFlagTest, OfRunsThatFindOneStaleFlagOnlyOneTakesIt) {
  OtherProcess gone(false);
  constexpr int kRuns = 8;
  for (int round = 0; round < 5; ++round) {
    // The winner of a round ends through _exit without removing its flag, so each round writes the
    // dead process's number anew.
    WriteFile(flag, std::to_string(gone.pid()) + "\n");
    int results[2], release[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::vector<pid_t> runs;
    for (int i = 0; i < kRuns; ++i) {
      pid_t run = ::fork();
      // Each child closes its copy of the release pipe's write end. The read below returns at end
      // of file only when no process has that end open any more, which is how one close in the
      // parent frees all the runs.
      if (run == 0) {
        ::close(results[0]);
        ::close(release[1]);
        std::string refusal;
        std::optional<BusyFlag> taken =
            BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal);
        char answer = taken ? 'y' : 'n';
        (void)!::write(results[1], &answer, 1);
        char ignored;
        (void)!::read(release[0], &ignored, 1);  // holds the flag until the test lets go
        ::_exit(0);
      }
      runs.push_back(run);
    }
    ::close(results[1]);
    ::close(release[0]);
    int taken = 0;
    // All eight answers are collected before the release, so the winner is alive while the others
    // try. Were it to end sooner, its own flag would be stale and a second run could rightly take
    // it.
    for (int i = 0; i < kRuns; ++i) {
      char answer = 'n';
      ASSERT_EQ(::read(results[0], &answer, 1), 1);
      taken += answer == 'y';
    }
    ::close(release[1]);
    for (pid_t run : runs) ::waitpid(run, nullptr, 0);
    ::close(results[0]);
    EXPECT_EQ(taken, 1) << "round " << round;
  }
}

// Only a regular file is a flag: a link or anything else in its place is refused, naming the
// flag, and left as it was (a link's target untouched).
TEST_F(BusyFlagTest, ALinkOrOtherFileInItsPlaceIsRefusedNamingIt) {
  const std::filesystem::path target = dir.path() / "target";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  const Case cases[] = {
      {"a link to a file", [&] { std::filesystem::create_symlink(target, flag); },
       "a symbolic link stands there"},
      {"a link to nowhere", [&] { std::filesystem::create_symlink(dir.path() / "nowhere", flag); },
       "a symbolic link stands there"},
      {"a folder", [&] { std::filesystem::create_directory(flag); }, "Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(flag.c_str(), 0600), 0); }, "FIFO"},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, so that a change made through the link shows up in the
    // comparison below.
    WriteFile(target, "12\n");
    c.make();
    std::string refusal;
    try {
      BusyFlag::Take(file_system, clock, flag, std::chrono::milliseconds(0), refusal);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const toolkit::FileError& error) {
      EXPECT_NE(std::string(error.what()).find("busy flag " + flag.string() + ": "),
                std::string::npos)
          << c.what << ": " << error.what();
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
          << c.what << ": " << error.what();
    }
    EXPECT_EQ(ReadFile(target), "12\n") << c.what;
    // Creating the flag through the dangling link would have made this file.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere")) << c.what;
    // Removes the link and not its target, and an empty folder as well, which clears the place for
    // the next case.
    std::filesystem::remove(flag);
  }
}

// Take does not make the flag's folder, and its absence is thrown as an error, not returned as a
// refusal that waiting might cure.
TEST_F(BusyFlagTest, AFolderThatIsMissingIsAFileError) {
  std::string refusal;
  EXPECT_THROW(BusyFlag::Take(file_system, clock, dir.path() / "absent" / "00fa0002.bsy",
                              std::chrono::milliseconds(0), refusal),
               toolkit::FileError);
}

}  // namespace
}  // namespace fido
