#include "line/line.h"

#include <chrono>

#include "hostcfg/main_cfg_format.h"
#include "platform/process.h"
#include "toolkit/text.h"

namespace line {

// The nap captures this, so the Line has to stay where it was built: a copy's nap would still go
// through the original.
Line::Line(toolkit::Files& files_in, LocalConsole& console_in)
    : files(files_in),
      console(console_in),
      ReleaseTimeSlice([] { platform::GiveUpTimeSlice(); }),
      nap([this] { files.Clock().Sleep(std::chrono::milliseconds(10)); }) {}

std::int16_t LineCount(const Board& board) {
  return toolkit::ReadInt16(board.HostSettings.record, hostcfg::main_cfg::kLineCountOffset);
}

std::int16_t OffHookFlag(const Board& board) {
  return toolkit::ReadInt16(board.HostSettings.record, hostcfg::main_cfg::kOffHookFlagOffset);
}

std::int16_t MultitaskerFlag(const Board& board) {
  return toolkit::ReadInt16(board.HostSettings.record, hostcfg::main_cfg::kMultitaskerFlagOffset);
}

void SeedRandom(Line& line, std::int32_t seed) {
  // A negative seed wraps around: -1 becomes 4294967295.
  line.random.seed(static_cast<std::mt19937::result_type>(static_cast<std::uint32_t>(seed)));
}

double RandomFraction(Line& line) {
  // 32 random bits over 2 to the 32nd: never 1, the same on every standard library.
  return static_cast<double>(line.random()) / 4294967296.0;
}

}  // namespace line
