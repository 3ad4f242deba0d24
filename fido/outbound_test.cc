/*
 * Checks names and address texts by tables, and the busy flag against real files and processes.
 * Whether a flag counts as held or as left behind depends on whether its process runs, so the
 * tests fork children: one that stays, one that has already ended, and one that removes the flag
 * while the parent waits for it.
 */
#include "fido/outbound.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

TEST(OutboundNames, ZonesPointsAndFlavours) {
  struct Case {
    std::string_view to;
    Flavour flavour;
    std::string packet, busy_flag;
  };
  // The outbound belongs to zone 2, so only the other zones get a suffix, as 4095 gives ".fff".
  // Net 250 is 00fa, and point 300 is 0000012c.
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
    // Both spellings must give the same names, though the trailing slash leaves the path without a
    // file name.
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
  for (std::string_view wrong : {"", "Crash", "cut", "normal "}) {
    EXPECT_FALSE(ParseFlavour(wrong)) << wrong;
  }
  std::optional<FidoAddress> point = ParseNodeAddress("2:250/2.7");
  ASSERT_TRUE(point);
  EXPECT_EQ(point->zone, 2);
  EXPECT_EQ(point->net, 250);
  EXPECT_EQ(point->node, 2);
  EXPECT_EQ(point->point, 7);
  // Among these are zones 0 and 4096, just outside 1 to 4095, net 32768, one above the highest, a
  // dot without digits, and text before or behind the address.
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
    // The child must not go on into the test run. It leaves by _exit, which skips the exit
    // handlers and buffered output it copied from the parent.
    if (pid_ == 0) {
      if (keep_running) ::pause();
      ::_exit(0);
    }
    // An ended child keeps its process number until it is waited for; only then does the number
    // name no process.
    if (!keep_running) Reap();
  }
  ~OtherProcess() {
    // A child already reaped is not signalled, as its number may belong to another process by
    // then.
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
  bool running_ = true;
};

class BusyFlagTest : public ::testing::Test {
 protected:
  // Stays ahead of `flag`, whose initialiser uses its path.
  ScopedTempDir dir;
  platform::RealFileSystem file_system;
  std::filesystem::path flag = dir.path() / "00fa0002.bsy";
};

TEST_F(BusyFlagTest, TakenHoldsOurProcessAndGoesWithTheObject) {
  std::string refusal;
  {
    std::optional<BusyFlag> taken =
        BusyFlag::Take(file_system, flag, std::chrono::milliseconds(0), refusal);
    ASSERT_TRUE(taken) << refusal;
    EXPECT_EQ(ReadFile(flag), std::to_string(::getpid()) + "\n");
    BusyFlag moved = std::move(*taken);
    // Destroys the moved-from object, which must leave the file alone: `moved` owns it now, until
    // the block ends.
    taken.reset();
    EXPECT_TRUE(std::filesystem::exists(flag));
    // A second taker in the same process is another program as far as the flag goes.
    EXPECT_FALSE(BusyFlag::Take(file_system, flag, std::chrono::milliseconds(0), refusal));
  }
  EXPECT_FALSE(std::filesystem::exists(flag));
}

TEST_F(BusyFlagTest, HeldByARunningProcessIsRefusedAfterWaitingAndLeftAsItWas) {
  OtherProcess mailer(true);
  std::string held = std::to_string(mailer.pid()) + "\n";
  WriteFile(flag, held);
  std::string refusal;
  // Four tries with three pauses of 100 ms between them give the 0.3 s in the refusal.
  EXPECT_FALSE(BusyFlag::Take(file_system, flag, std::chrono::milliseconds(300), refusal));
  EXPECT_NE(refusal.find(flag.string() + " is held by process " + std::to_string(mailer.pid())),
            std::string::npos)
      << refusal;
  EXPECT_NE(refusal.find("gave up after 0.3 s"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(flag), held);

  // A flag without a process number (some tossers leave it empty) is held as well.
  WriteFile(flag, "");
  EXPECT_FALSE(BusyFlag::Take(file_system, flag, std::chrono::milliseconds(0), refusal));
  EXPECT_NE(refusal.find("is held; gave up"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(flag), "");
}

TEST_F(BusyFlagTest, ReleasedWhileWaitingIsTaken) {
  WriteFile(flag, "1\n");  // process 1 always runs
  // The child waits 200 ms, well inside the patience of 3000 ms, so a later try finds the flag
  // gone and creates it.
  pid_t releaser = ::fork();
  if (releaser == 0) {
    ::usleep(200'000);
    std::filesystem::remove(flag);
    ::_exit(0);
  }
  std::string refusal;
  std::optional<BusyFlag> taken =
      BusyFlag::Take(file_system, flag, std::chrono::milliseconds(3000), refusal);
  // The child is waited for ahead of the assertion, which returns on failure and would leave it
  // unreaped.
  int status = 0;
  ::waitpid(releaser, &status, 0);
  ASSERT_TRUE(taken) << refusal;
  EXPECT_EQ(ReadFile(flag), std::to_string(::getpid()) + "\n");
}

TEST_F(BusyFlagTest, LeftByADeadProcessIsReportedAtOnceAndNotOverwritten) {
  OtherProcess gone(false);
  // The number is found only if the blank in front of it is skipped.
  std::string left = " " + std::to_string(gone.pid()) + "\n";
  WriteFile(flag, left);
  std::string refusal;
  // The minute of patience should go unused, as a holder that no longer runs is refused without a
  // pause.
  EXPECT_FALSE(BusyFlag::Take(file_system, flag, std::chrono::milliseconds(60000), refusal));
  EXPECT_NE(
      refusal.find("was left by process " + std::to_string(gone.pid()) + ", which no longer runs"),
      std::string::npos)
      << refusal;
  EXPECT_EQ(ReadFile(flag), left);
}

TEST_F(BusyFlagTest, AFolderThatIsMissingIsAFileError) {
  std::string refusal;
  // Only an existing flag is waited for. A missing folder gives another error, which throws on the
  // first try.
  EXPECT_THROW(BusyFlag::Take(file_system, dir.path() / "absent" / "00fa0002.bsy",
                              std::chrono::milliseconds(0), refusal),
               toolkit::FileError);
}

}  // namespace
}  // namespace fido
