// channels.cfg: one 64-byte record per line, record n for line n, in the board's main
// directory. The fields below are read (little-endian); the other 52 bytes are the host's.
#pragma once

#include <cstddef>

namespace hostcfg {
namespace channels_cfg {

inline constexpr std::size_t kRecordLength = 64;
inline constexpr std::size_t kLockedSpeedOffset = 40;  // 32-bit: the port's fixed speed
inline constexpr std::size_t kFlowControlOffset = 46;  // 16-bit: 0 off, 1 on, 2 slow
inline constexpr std::size_t kPortNumberOffset = 48;   // 16-bit: 9 and above are extended
inline constexpr std::size_t kPortBaseOffset = 52;     // 16-bit UART base address
inline constexpr std::size_t kIrqOffset = 54;          // 16-bit, 0 to 7

}  // namespace channels_cfg
}  // namespace hostcfg
