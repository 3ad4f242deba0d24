// database.cfg: the host board's area configuration, one 131-byte record per message or file
// area, counted from 1. Only the base name of the area's files is read; the other bytes are
// the host's.
#pragma once

#include <cstddef>

namespace hostcfg {
namespace database_cfg {

inline constexpr std::size_t kRecordLength = 131;
inline constexpr std::size_t kBaseNameOffset = 0;  // blank-padded
inline constexpr std::size_t kBaseNameWidth = 8;

}  // namespace database_cfg
}  // namespace hostcfg
