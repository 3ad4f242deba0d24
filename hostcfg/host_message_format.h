// The host's message header record, 582 bytes, as a message base's .DAT file holds one per
// message and a host message file begins with one: texts blank-padded, integers
// little-endian. The fields below are the ones the toolkits read or write; every other byte
// is the host's and is kept as it was read.
#pragma once

#include <cstddef>

namespace hostcfg {
namespace host_message {

inline constexpr std::size_t kRecordLength = 582;
inline constexpr std::size_t kFromUserOffset = 8;
inline constexpr std::size_t kFromUserWidth = 40;
inline constexpr std::size_t kToUserOffset = 48;
inline constexpr std::size_t kToUserWidth = 40;
inline constexpr std::size_t kDestAddressOffset = 168;
inline constexpr std::size_t kDestAddressWidth = 80;
inline constexpr std::size_t kSubjectOffset = 268;
inline constexpr std::size_t kSubjectWidth = 64;
inline constexpr std::size_t kAttachedNameOffset = 382;
inline constexpr std::size_t kAttachedNameWidth = 12;
inline constexpr std::size_t kAttachedPathOffset = 394;
inline constexpr std::size_t kAttachedPathWidth = 64;
inline constexpr std::size_t kReadCountOffset = 462;  // 16-bit
inline constexpr std::size_t kBaseNameOffset = 470;
inline constexpr std::size_t kBaseNameWidth = 8;
inline constexpr std::size_t kTextLengthOffset = 482;  // 32-bit

}  // namespace host_message
}  // namespace hostcfg
