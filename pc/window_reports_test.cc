#include "pc/window_reports.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <map>

#include "line/wire_setting.h"
#include "pc/descriptor_wire.h"
#include "platform/socket.h"

namespace pc {
namespace {

using namespace std::chrono_literals;

struct Pair {
  Pair() { EXPECT_FALSE(platform::ConnectedPair(server, program)); }
  platform::FileDescriptor server, program;
};

bool Readable(int fd, std::chrono::milliseconds limit) {
  std::array<platform::Watch, 1> watch{platform::Watch{fd, true}};
  return !platform::WaitFor(watch, limit) && watch[0].readable;
}

TEST(WindowReportsTest, TheProgramsWireTellsTheSizeTheServerReportedLast) {
  Pair connection, window;
  std::map<std::string, std::string> environment{
      {"KOVA_COM1", "fd:" + std::to_string(connection.program.Release())},
      {"KOVA_CALLER_COLUMNS", "80"},
      {"KOVA_CALLER_ROWS", "25"},
      {kCallerWindowVariable, "fd:" + std::to_string(window.program.Release())}};
  const platform::SystemClock clock;
  line::WireChoice choice = line::OpenWireForPort(
      1,
      [&environment](const std::string& name) -> std::optional<std::string> {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
      },
      clock, [](std::string_view) {});
  ASSERT_TRUE(choice.wire) << choice.error;
  Wire& wire = *choice.wire;
  ASSERT_GE(wire.WindowChangeDescriptor(), 0);
  EXPECT_EQ(wire.Terminal().window, (WindowSize{80, 25}));  // from the environment

  WindowReporter reporter(window.server.get());
  struct Step {
    std::string sent;  // written as it is, or a report when empty
    std::optional<WindowSize> report;
    WindowSize seen;
  } steps[] = {
      {"", WindowSize{120, 40}, {120, 40}},
      {"", WindowSize{120, 40}, {120, 40}},           // the same size is not reported again
      {"100 3", std::nullopt, {120, 40}},             // half a line: not yet
      {"0\n", std::nullopt, {100, 30}},               // and its end
      {"wide 30\n-1 5\n0 0\n99999 9\n", std::nullopt, {100, 30}},  // no sizes
      {std::string(300, '7') + "\n", std::nullopt, {100, 30}},      // too long a line
      {"132 43\n90 20\n", std::nullopt, {90, 20}},                 // the last one counts
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sent);
    if (step.report) {
      reporter.Report(*step.report);
    } else {
      std::size_t wrote = 0;
      ASSERT_FALSE(platform::WriteSome(window.server.get(), step.sent, wrote));
    }
    Readable(wire.WindowChangeDescriptor(), 100ms);
    EXPECT_EQ(wire.Terminal().window, step.seen);
    // Once read, the descriptor waits for the next report.
    EXPECT_FALSE(Readable(wire.WindowChangeDescriptor(), 0ms));
  }
}

TEST(WindowReportsTest, AProgramThatReadsNoReportsGetsWholeLinesAndTheNewestSizeLater) {
  Pair window;
  WindowReporter reporter(window.server.get());
  // Until the socket holds no more: the reports wait with the server, never half a line lost.
  bool waiting = false;
  int sent = 0;
  for (; sent < 200000 && !waiting; ++sent) {
    reporter.Report(WindowSize{1000 + sent % 5000, 25 + sent % 2});
    waiting = reporter.Flush();
  }
  ASSERT_TRUE(waiting) << "the socket took every report";
  for (int more = 0; more < 50; ++more) reporter.Report(WindowSize{77, 33 + more});
  WindowReports reports(std::move(window.program));
  std::optional<WindowSize> last;
  for (int turn = 0; turn < 100000 && reporter.Flush(); ++turn) {
    if (auto size = reports.Take()) last = size;
  }
  if (auto size = reports.Take()) last = size;
  EXPECT_EQ(last, (WindowSize{77, 82}));
}

}  // namespace
}  // namespace pc
