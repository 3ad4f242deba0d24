#include "fido/message_list.h"

#include <gtest/gtest.h>

#include <optional>

#include "fido/file_copy.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// A clock that lets go of another run's hold on the list after so many waits.
class LettingGoClock : public platform::FixedClock {
 public:
  LettingGoClock(std::optional<ReplacingCopy>& held, int waits) : held_(held), waits_(waits) {}
  void Sleep(std::chrono::microseconds duration) const override {
    FixedClock::Sleep(duration);
    if (++slept_ == waits_) held_.reset();
  }
  int Slept() const { return slept_; }

 private:
  std::optional<ReplacingCopy>& held_;
  int waits_;
  mutable int slept_ = 0;
};

// While another run changes the list, a change waits its turn on the clock, a bounded number
// of times: it goes in once the other run is done, and is refused, the list left as it was,
// when the other run holds it for good.
TEST(MessageListTest, AChangeWaitsOnTheClockForAnotherRunsTurnAndNoLonger) {
  struct Case {
    int let_go_after;  // waits; 0 for never
    bool appended;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{7, true}}) {
    ScopedTempDir dir;
    platform::RealFileSystem file_system;
    const std::filesystem::path list = dir.path() / "out.lst";
    WriteFile(list, "/mail/1.MSG\n");
    std::optional<ReplacingCopy> held;
    held.emplace(file_system, list, list.string());
    LettingGoClock clock(held, c.let_go_after);
    const auto start = clock.Steady();
    if (c.appended) {
      AppendToList(file_system, clock, list, {"/mail/2.MSG"});
      EXPECT_EQ(ReadFile(list), "/mail/1.MSG\n/mail/2.MSG\n") << c.let_go_after;
      EXPECT_EQ(clock.Slept(), c.let_go_after);
    } else {
      EXPECT_THROW(AppendToList(file_system, clock, list, {"/mail/2.MSG"}), toolkit::FileError);
      EXPECT_EQ(ReadFile(list), "/mail/1.MSG\n");
      // A few seconds of the clock, not of the test.
      EXPECT_GT(clock.Steady() - start, std::chrono::seconds(1));
      EXPECT_LT(clock.Steady() - start, std::chrono::seconds(10));
    }
  }
}

}  // namespace
}  // namespace fido
