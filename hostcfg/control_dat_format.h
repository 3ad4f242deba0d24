// control.dat: the board's control file, one 106-byte record per line (record n + 1 for
// line n). The line toolkit uses only the resource bits; the other fields are the host's and
// are written only into a blank record. Integers and longs are signed and little-endian, texts
// blank-filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hostcfg {
namespace control_dat {

inline constexpr std::size_t kRecordLength = 106;
inline constexpr std::size_t kLong0Offset = 0;  // 32-bit, -1 when blank
inline constexpr std::size_t kText4Offset = 4;
inline constexpr std::size_t kText4Width = 24;
inline constexpr std::size_t kLong28Offset = 28;  // 32-bit
inline constexpr std::size_t kText32Offset = 32;
inline constexpr std::size_t kText32Width = 32;
inline constexpr std::size_t kLong64Offset = 64;     // 32-bit; 68 to 71 are not set
inline constexpr std::size_t kInteger72Offset = 72;  // 16-bit
inline constexpr std::size_t kText74Offset = 74;
inline constexpr std::size_t kText74Width = 8;
inline constexpr std::size_t kText82Offset = 82;
inline constexpr std::size_t kText82Width = 6;
inline constexpr std::size_t kInteger88Offset = 88;  // 16-bit
// 16-bit: bit k set means that the line holds resource k. 92 to 105 are not set.
inline constexpr std::size_t kResourceBitsOffset = 90;

// What a blank record holds where it is not zero or blank.
inline constexpr std::int32_t kBlankLong0 = -1;
inline constexpr std::string_view kBlankText74 = "START";
inline constexpr std::string_view kBlankText82 = "900101";

}  // namespace control_dat
}  // namespace hostcfg
