// main.cfg: the host board's one settings record, 362 bytes. The report reads only the board's
// name; the line toolkit reads the line settings below. Integers and longs are signed and
// little-endian, texts blank-padded.
#pragma once

#include <cstddef>

namespace hostcfg {
namespace main_cfg {

inline constexpr std::size_t kRecordLength = 362;
inline constexpr std::size_t kBoardNameOffset = 0;
inline constexpr std::size_t kBoardNameWidth = 40;
// 32-bit; the line toolkit raises a value below 90 to 90 and reads it no further.
inline constexpr std::size_t kLowSpeedOffset = 80;
inline constexpr std::size_t kOffHookFlagOffset = 108;  // 16-bit: not 0 takes the modem off hook
inline constexpr std::size_t kText161Offset = 161;      // copied for the calling program
inline constexpr std::size_t kText161Width = 8;
// 16-bit: 0 the built-in driver, 1 a FOSSIL driver, 2 the extended serial services.
inline constexpr std::size_t kPortDriverTypeOffset = 201;
inline constexpr std::size_t kLineCountOffset = 210;  // 16-bit: lines of the board, 1 to 64
inline constexpr std::size_t kText302Offset = 302;    // copied for the calling program
inline constexpr std::size_t kText302Width = 12;
// 16-bit: not 0 makes waiting loops give up their time slice.
inline constexpr std::size_t kMultitaskerFlagOffset = 356;

}  // namespace main_cfg
}  // namespace hostcfg
