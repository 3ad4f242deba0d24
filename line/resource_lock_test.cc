#include "line/resource_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "line/line_fixture.h"
#include "platform/socket.h"
#include "toolkit/errors.h"

namespace line {
namespace {

namespace control_dat = hostcfg::control_dat;
using test_support::LineFixture;
using test_support::OtherLine;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Line count 4: records 1 to 5 for lines 0 to 4.
class ResourceLockTest : public ::testing::Test {
 protected:
  ResourceLockTest() : f(2) { f.Start(); }

  std::filesystem::path ControlFile() const { return f.Main() / "CTRL" / "control.dat"; }

  // A control file of blank records with the given resource bits per line.
  void WriteControl(const std::vector<std::int16_t>& bits) {
    std::string bytes;
    for (std::int16_t value : bits) {
      std::string record = BlankControlRecord();
      toolkit::WriteInt16(record, control_dat::kResourceBitsOffset, value);
      bytes += record;
    }
    WriteFile(ControlFile(), bytes);
  }

  std::int16_t BitsOf(int node) const {
    std::string bytes = ReadFile(ControlFile());
    return toolkit::ReadInt16(
        bytes, std::size_t(node) * control_dat::kRecordLength + control_dat::kResourceBitsOffset);
  }

  LineFixture f;
};

TEST_F(ResourceLockTest, BlankRecordLayout) {
  std::string record = BlankControlRecord();
  ASSERT_EQ(record.size(), 106u);
  EXPECT_EQ(toolkit::ReadInt32(record, 0), -1);
  EXPECT_EQ(record.substr(4, 24), std::string(24, ' '));
  EXPECT_EQ(toolkit::ReadInt32(record, 28), 0);
  EXPECT_EQ(record.substr(32, 32), std::string(32, ' '));
  EXPECT_EQ(record.substr(64, 10), std::string(10, '\0'));
  EXPECT_EQ(record.substr(74, 14), "START   900101");
  EXPECT_EQ(record.substr(88), std::string(18, '\0'));
}

TEST_F(ResourceLockTest, OpenControlFileCreatesBlankRecordsForEveryLine) {
  OpenedRecords control = OpenControlFile(f.line);
  EXPECT_EQ(control.records, 5);
  EXPECT_TRUE(f.files.IsOpen(kControlChannel));
  control.file.Close();
  std::string blank = BlankControlRecord();
  EXPECT_EQ(ReadFile(ControlFile()), blank + blank + blank + blank + blank);
}

TEST_F(ResourceLockTest, OpenControlFileLeavesAWholeFileAlone) {
  WriteControl({0, 1, 2, 3, 4, 5});
  std::string before = ReadFile(ControlFile());
  EXPECT_EQ(OpenControlFile(f.line).records, 6);
  EXPECT_EQ(ReadFile(ControlFile()), before);
}

TEST_F(ResourceLockTest, OpenControlFileRewritesAShortFileClearingEveryClaim) {
  WriteControl({1, 2, 4});
  EXPECT_EQ(OpenControlFile(f.line).records, 5);
  for (int node = 0; node <= 4; ++node) EXPECT_EQ(BitsOf(node), 0) << node;
}

TEST_F(ResourceLockTest, FreeResourceIsTakenAtTheFirstTry) {
  WriteControl({8, 2, 0, 0, 16});
  EXPECT_TRUE(AcquireResource(f.line, 4));
  EXPECT_EQ(BitsOf(2), 4);
  EXPECT_EQ(f.caller.sent, "");
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
  EXPECT_EQ(f.clock.Now().second, 10) << "no pause";
}

TEST_F(ResourceLockTest, AcquireMakesAShortFileWholeKeepingTheClaimsInIt) {
  WriteControl({0, 8});
  EXPECT_FALSE(AcquireResource(f.line, 8));
  EXPECT_EQ(ReadFile(ControlFile()).size(), 5 * control_dat::kRecordLength);
  EXPECT_EQ(BitsOf(1), 8);
  EXPECT_TRUE(AcquireResource(f.line, 1));
  // The file is whole now: releasing does not rewrite it and line 1 keeps its claim.
  ReleaseResource(f.line, 1);
  EXPECT_EQ(BitsOf(1), 8);
  EXPECT_EQ(ReadFile(ControlFile()).substr(4 * control_dat::kRecordLength), BlankControlRecord());
}

TEST_F(ResourceLockTest, AcquireWithoutAControlFileCreatesIt) {
  EXPECT_TRUE(AcquireResource(f.line, 1));
  EXPECT_EQ(BitsOf(2), 1);
  std::string bytes = ReadFile(ControlFile());
  ASSERT_EQ(bytes.size(), 5 * control_dat::kRecordLength);
  EXPECT_EQ(bytes.substr(0, control_dat::kRecordLength), BlankControlRecord());
}

TEST_F(ResourceLockTest, TwoBitMaskConflictsOnEitherBit) {
  for (std::int16_t held : std::initializer_list<std::int16_t>{1, 2}) {
    WriteControl({0, held, 0, 0, 0});
    EXPECT_FALSE(AcquireResource(f.line, 3)) << held;
    EXPECT_EQ(BitsOf(2), 0) << held;
  }
}

TEST_F(ResourceLockTest, GivesUpAfter24TriesWithTheMessageOnce) {
  WriteControl({0, 0, 0, 0, 32});  // the last line, record 5
  EXPECT_FALSE(AcquireResource(f.line, 32));
  EXPECT_EQ(f.caller.sent, std::string(kResourceBusyMessage));
  EXPECT_EQ(BitsOf(2), 0);
  EXPECT_EQ(BitsOf(4), 32);
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
}

// The pause after a failed try, in whole seconds, as the seeded source draws it.
int Pause(std::mt19937& draws) {
  return toolkit::ToInteger(static_cast<double>(draws()) / 4294967296.0 * 4);
}

// A seed whose first `zeros` pauses are 0 and whose next is not.
std::int32_t SeedWithLeadingZeroPauses(int zeros) {
  for (std::int32_t seed = 1;; ++seed) {
    std::mt19937 draws(static_cast<std::uint32_t>(seed));
    int leading = 0;
    while (Pause(draws) == 0) ++leading;
    if (leading == zeros) return seed;
  }
}

// The other line lets go during the first pause that takes any time, so the tries that fail
// are the ones before it: the message comes with the third failure, not before.
TEST_F(ResourceLockTest, MessageOnlyWithTheThirdFailedTry) {
  const struct {
    int zero_pauses;
    bool message;
  } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}};
  for (const auto& c : cases) {
    LineFixture g(2);
    g.Start();
    std::string busy = BlankControlRecord();
    toolkit::WriteInt16(busy, control_dat::kResourceBitsOffset, 64);
    std::string blank = BlankControlRecord();
    std::filesystem::path control = g.Main() / "CTRL" / "control.dat";
    WriteFile(control, busy + blank + blank + blank + blank);
    g.line.nap = [&] {
      g.clock.Advance(0.25);
      WriteFile(control, blank + blank + blank + blank + blank);
    };
    SeedRandom(g.line, SeedWithLeadingZeroPauses(c.zero_pauses));
    EXPECT_TRUE(AcquireResource(g.line, 64)) << c.zero_pauses;
    EXPECT_EQ(g.caller.sent, c.message ? std::string(kResourceBusyMessage) : "")
        << c.zero_pauses << " zero pauses";
  }
}

TEST_F(ResourceLockTest, ReleaseClearsTheMaskAndTheHighByte) {
  WriteControl({0, 0, static_cast<std::int16_t>(0x7FFF), 0, 0});
  ReleaseResource(f.line, 4);
  EXPECT_EQ(BitsOf(2), 0xFB) << "bits 0, 1 and 3 to 7 stay";
  EXPECT_FALSE(f.files.IsOpen(kControlChannel));
}

TEST_F(ResourceLockTest, LineZeroUsesTheFirstRecord) {
  f.line.NodeNumber = 0;
  WriteControl({0, 0, 0, 0, 0});
  EXPECT_TRUE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(0), 2);
  f.line.NodeNumber = 4;
  EXPECT_FALSE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(4), 0);
  f.line.NodeNumber = 0;
  ReleaseResource(f.line, 2);
  f.line.NodeNumber = 4;
  EXPECT_TRUE(AcquireResource(f.line, 2));
  EXPECT_EQ(BitsOf(4), 2);
}

TEST_F(ResourceLockTest, PausesFollowTheSeededRandomSource) {
  WriteControl({0, 0, 0, 0, 1});
  SeedRandom(f.line, 28);
  std::mt19937 draws(28);
  double expected_seconds = 0;
  for (int pause = 0; pause < 23; ++pause) expected_seconds += Pause(draws);
  double before = f.clock.SecondsSinceMidnight();
  EXPECT_FALSE(AcquireResource(f.line, 1));
  double waited = f.clock.SecondsSinceMidnight() - before;
  // Each pause ends within three quarters of a second of the whole seconds drawn, as the
  // readings round to whole seconds and the naps move the clock by quarters.
  EXPECT_NEAR(waited, expected_seconds, 23 * 0.75);
}

TEST_F(ResourceLockTest, ChannelSevenMustBeFree) {
  toolkit::BoardFile other = f.files.OpenDirect("other.dat", toolkit::FileMode::kBinary,
                                                toolkit::FileAccess::kReadWrite, kControlChannel);
  EXPECT_THROW(AcquireResource(f.line, 1), toolkit::FileError);
}

// Lines meeting on one board, each a program in a process of its own.

// Runs `program` in a child process and gives its number; the child's exit status is what
// `program` returns, 99 when it threw.
pid_t InChild(const std::function<int()>& program) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = program();
    } catch (...) {
    }
    ::_exit(status);
  }
  return pid;
}

// The exit status, or 128 and the signal's number.
int Ended(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Eight programs claim one resource a thousand times each. Inside, each makes a marker that
// only one can make at a time and adds one to a shared counter with a plain read and write: an
// overlap shows as a marker found made or as a lost count.
TEST(ResourceLockBetweenProgramsTest, EightProgramsNeverHoldItTogether) {
  constexpr int kPrograms = 8;
  constexpr int kClaims = 1000;
  LineFixture f;  // the board; its own line stays out of it
  f.board.Settings({.LineCount = kPrograms});
  const std::filesystem::path counter = f.Main() / "counter";
  const std::filesystem::path inside = f.Main() / "inside";
  WriteFile(counter, "0");
  std::vector<pid_t> programs;
  for (std::int16_t node = 1; node <= kPrograms; ++node) {
    programs.push_back(InChild([&] {
      OtherLine program(f.board, f.file_system, node);
      program.Start();
      // A pause after a failed try passes quickly, but not so quickly that the waiting lines
      // keep the holder from the file.
      program.line.nap = [&] {
        program.clock.Advance(0.25);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      };
      int overlaps = 0;
      for (int claim = 0; claim < kClaims; ++claim) {
        while (!AcquireResource(program.line, 1)) {
        }
        int marker = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (marker < 0) ++overlaps;
        WriteFile(counter, std::to_string(std::stoi(ReadFile(counter)) + 1));
        if (marker >= 0) {
          ::close(marker);
          ::unlink(inside.c_str());
        }
        ReleaseResource(program.line, 1);
      }
      return overlaps == 0 ? 0 : 1;
    }));
  }
  for (pid_t program : programs) EXPECT_EQ(Ended(program), 0) << "a program saw an overlap";
  EXPECT_EQ(ReadFile(counter), std::to_string(kPrograms * kClaims));
}

// A word between the processes of a test: one gives it, another waits for it, at most for
// the limit. The processes forked after it share it.
class Signal {
 public:
  Signal() { EXPECT_FALSE(platform::Wakeup::Open(wakeup_)); }
  void Give() const { wakeup_.Signal(); }
  bool Wait(std::chrono::milliseconds limit) const {
    pollfd ready{wakeup_.fd(), POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  platform::Wakeup wakeup_;
};

constexpr std::chrono::milliseconds kSignalLimit = std::chrono::seconds(30);

// A disk on which the first write to control.dat stops until the test lets it go on: the line
// that makes the file is held after its first record, with whatever it holds.
class HeldControlFile : public platform::FileSystemWrapper {
 public:
  HeldControlFile(platform::FileSystem& target, const Signal& held, const Signal& go_on)
      : FileSystemWrapper(target), held_(held), go_on_(go_on) {}
  std::unique_ptr<platform::File> Open(const std::filesystem::path& path,
                                       const platform::OpenOptions& options,
                                       std::error_code& error) override {
    auto file = target_.Open(path, options, error);
    if (!file || path.filename() != "control.dat") return file;
    return std::make_unique<HeldFile>(std::move(file), *this);
  }

 private:
  class HeldFile : public platform::FileWrapper {
   public:
    HeldFile(std::unique_ptr<platform::File> inner, HeldControlFile& disk)
        : FileWrapper(std::move(inner)), disk_(disk) {}
    std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
      std::error_code error = target_->WriteAt(offset, data);
      if (!disk_.written_) {
        disk_.written_ = true;
        disk_.held_.Give();
        disk_.go_on_.Wait(kSignalLimit);
      }
      return error;
    }

   private:
    HeldControlFile& disk_;
  };

  const Signal& held_;
  const Signal& go_on_;
  bool written_ = false;
};

// Line 2 begins to make control.dat and is held there; line 5 claims the same resource
// meanwhile, and line 2 goes on only once line 5 waits for it or has claimed. Without a lock
// around the making, line 2 wrote its blank records over line 5's claim and both held it.
TEST(ResourceLockBetweenProgramsTest, ClaimWhileTheFileIsMadeGivesOneHolder) {
  LineFixture f;  // the board; its own line stays out of it
  f.board.Settings({.LineCount = 8});
  Signal making, late_claims, go_on;
  pid_t maker = InChild([&] {
    HeldControlFile held_disk(f.file_system, making, go_on);
    OtherLine program(f.board, held_disk, 2);
    program.Start();
    return AcquireResource(program.line, 1) ? 0 : 1;
  });
  ASSERT_TRUE(making.Wait(kSignalLimit)) << "line 2 began to make control.dat";
  pid_t late = InChild([&] {
    OtherLine program(f.board, f.file_system, 5);
    program.Start();
    program.clock.waits = [&] { late_claims.Give(); };
    bool held = AcquireResource(program.line, 1);
    late_claims.Give();
    return held ? 0 : 1;
  });
  EXPECT_TRUE(late_claims.Wait(kSignalLimit)) << "line 5 waited or claimed while line 2 was held";
  go_on.Give();
  bool maker_holds = Ended(maker) == 0;
  bool late_holds = Ended(late) == 0;
  EXPECT_NE(late_holds, maker_holds) << "exactly one line holds the resource";
  std::string control = ReadFile(f.Main() / "CTRL" / "control.dat");
  auto bits_of = [&](std::size_t node) {
    return toolkit::ReadInt16(control,
                              node * control_dat::kRecordLength + control_dat::kResourceBitsOffset);
  };
  EXPECT_EQ(bits_of(2), maker_holds ? 1 : 0);
  EXPECT_EQ(bits_of(5), late_holds ? 1 : 0);
}

class HolderTest : public ResourceLockTest {
 protected:
  std::string BoardLog() const { return ReadFile(f.Main() / "NET" / "bbs.log"); }

  // Line 1's program claims the mask in a child process and is killed while it holds it.
  void KilledHolding(std::int16_t mask, bool through_holder) {
    pid_t holder = InChild([&] {
      OtherLine program(f.board, f.file_system, 1);
      program.Start();
      if (through_holder) {
        ResourceHold hold(program.line, mask);
        if (hold.held()) ::raise(SIGKILL);
      } else if (AcquireResource(program.line, mask)) {
        ::raise(SIGKILL);
      }
      return 1;
    });
    ASSERT_EQ(Ended(holder), 128 + SIGKILL) << "killed while it held the resource";
    ASSERT_EQ(BitsOf(1), mask) << "the claim is still in the file";
  }
};

TEST_F(HolderTest, HolderThatDiedIsClearedByTheNextClaimantAndLoggedOnce) {
  KilledHolding(4, true);
  EXPECT_TRUE(AcquireResource(f.line, 4));
  EXPECT_EQ(BitsOf(1), 0);
  EXPECT_EQ(BitsOf(2), 4);
  std::string log = BoardLog();
  EXPECT_EQ(CountOf(log, "stale"), 1) << log;
  EXPECT_NE(log.find("CH 2 Resource claim of line 1 (mask 4) was stale"), std::string::npos) << log;

  // Line 2's claim was made by acquire: it stays, and nothing more is logged.
  OtherLine third(f.board, f.file_system, 3);
  third.Start();
  EXPECT_FALSE(AcquireResource(third.line, 4));
  EXPECT_EQ(CountOf(BoardLog(), "stale"), 1);
}

TEST_F(HolderTest, ClaimOfAcquireOutlivesItsProgram) {
  KilledHolding(4, false);
  EXPECT_FALSE(AcquireResource(f.line, 4));
  EXPECT_EQ(BitsOf(1), 4);
  EXPECT_EQ(BoardLog(), "");
}

TEST_F(HolderTest, LivingHolderKeepsItUntilItLetsGo) {
  int to_holder[2], from_holder[2];
  ASSERT_EQ(::pipe(to_holder), 0);
  ASSERT_EQ(::pipe(from_holder), 0);
  pid_t holder = InChild([&] {
    ::close(to_holder[1]);
    OtherLine program(f.board, f.file_system, 1);
    program.Start();
    ResourceHold hold(program.line, 4);
    char said = hold.held() ? 'y' : 'n';
    if (::write(from_holder[1], &said, 1) != 1) return 2;
    char ignored = 0;
    while (::read(to_holder[0], &ignored, 1) > 0) {
    }
    return 0;  // the hold lets go as it goes
  });
  ::close(to_holder[0]);
  ::close(from_holder[1]);
  char said = 0;
  ASSERT_EQ(::read(from_holder[0], &said, 1), 1);
  ::close(from_holder[0]);
  EXPECT_EQ(said, 'y');
  EXPECT_FALSE(AcquireResource(f.line, 4)) << "line 1's holder lives";
  EXPECT_EQ(BitsOf(1), 4);
  ::close(to_holder[1]);
  EXPECT_EQ(Ended(holder), 0);
  EXPECT_EQ(BitsOf(1), 0) << "released as the hold went";
  EXPECT_TRUE(AcquireResource(f.line, 4));
  EXPECT_EQ(BoardLog(), "") << "a release is no stale claim";
}

// A short file is rewritten whole, which clears every claim; what was known of holders goes
// with them, so a later claim of that line by a program that takes no lock is not taken for
// a dead holder's.
TEST_F(HolderTest, RewrittenFileForgetsItsHolders) {
  KilledHolding(4, true);
  std::filesystem::resize_file(ControlFile(), control_dat::kRecordLength);
  EXPECT_EQ(OpenControlFile(f.line).records, 5);
  EXPECT_FALSE(std::filesystem::exists(f.Main() / "CTRL" / std::string(kHoldersFile)));
  WriteControl({0, 4, 0, 0, 0});  // line 1 claims the way the host's own programs do
  EXPECT_FALSE(AcquireResource(f.line, 4));
  EXPECT_EQ(BitsOf(1), 4);
  EXPECT_EQ(BoardLog(), "");
}

TEST_F(HolderTest, HoldThatGetsNothingLeavesNoClaim) {
  WriteControl({0, 0, 0, 8, 0});  // line 3 holds bit 3 until it releases
  {
    ResourceHold hold(f.line, 8);
    EXPECT_FALSE(hold.held());
  }
  EXPECT_EQ(BitsOf(2), 0);
  EXPECT_EQ(BitsOf(3), 8);
}

}  // namespace
}  // namespace line
