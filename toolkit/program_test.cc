/*
 * Feeds RunProgram a table of bodies that return or throw, with hooks that log their calls. Each
 * row then checks three things together: the exit status, the exact text on the error stream and
 * the order in which the hooks ran.
 */
#include "toolkit/program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "toolkit/errors.h"
#include "toolkit/exit_status.h"

namespace toolkit {
namespace {

TEST(RunProgramTest, EachWayARunStopsHasItsStatusAndMessage) {
  const struct {
    const char* name;
    std::function<int()> body;
    // What the pending-signal hook reports, 0 for none. In the last row SIGTERM (15) outranks the
    // FileError, so the status is 128 + 15 = 143 instead of kExitFileError.
    int pending_signal;
    int status;
    // Empty marks a run that ended by returning, which must call neither logging hook, even when
    // its status is kExitGaveUp.
    std::string errors;
  } cases[] = {
      {"done", [] { return kExitDone; }, 0, kExitDone, ""},
      {"own status", [] { return kExitGaveUp; }, 0, kExitGaveUp, ""},
      {"fatal line as it stands",
       []() -> int { throw Fatal("*** Fatal Error - SUBSLIST.NET is missing ***"); }, 0, kExitFatal,
       "*** Fatal Error - SUBSLIST.NET is missing ***\nprog: the note\n"},
      {"file error with the prefix", []() -> int { throw FileError("cannot open x: denied"); }, 0,
       kExitFileError, "prog: cannot open x: denied\nprog: the note\n"},
      {"usage with the help hint", []() -> int { throw UsageError("unknown option --bogus"); }, 0,
       kExitUsage, "prog: unknown option --bogus\nTry 'prog --help'.\nprog: the note\n"},
      {"out of memory", []() -> int { throw std::bad_alloc(); }, 0, kExitFatal,
       "prog: stopped by an internal error: std::bad_alloc\nprog: the note\n"},
      {"interrupted", []() -> int { throw Interrupted(SIGINT); }, 0, 130,
       "prog: stopped by SIGINT\nprog: the note\n"},
      // An open that a signal broke off is refused with EINTR: the signal is what happened.
      {"refused because of a signal",
       []() -> int { throw FileError("cannot open f: Interrupted system call"); }, SIGTERM,
       kExitSignalBase + SIGTERM, "prog: stopped by SIGTERM\nprog: the note\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream errors;
    std::string order;
    Program program{"prog", errors, [&] { order += "screen "; },
                    [&] {
                      order += "note";
                      return std::string("the note");
                    },
                    [&] { return c.pending_signal; }};
    EXPECT_EQ(RunProgram(program, c.body), c.status) << c.name;
    EXPECT_EQ(errors.str(), c.errors) << c.name;
    // The whole string is compared, so a hook that is missed, called twice or run in the wrong
    // order fails the row.
    EXPECT_EQ(order, c.errors.empty() ? "" : "screen note") << c.name;
  }
}

}  // namespace
}  // namespace toolkit
