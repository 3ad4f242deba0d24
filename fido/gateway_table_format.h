// The gateway's table files in the network files directory: the area list dbnetcfg.<n>, the
// own addresses zorna.ali, the routes zorna.rou, the zone table zorna.zon and the columns of a
// nodelist extract netlist.<n>. Integers are 16-bit little-endian, signed.
#pragma once

#include <cstddef>

namespace fido::table_format {

// dbnetcfg.<n>: the host base name, then the area tag ended by its first blank.
inline constexpr std::size_t kAreaRecordLength = 92;
inline constexpr std::size_t kAreaBaseNameOffset = 0;
inline constexpr std::size_t kAreaBaseNameWidth = 8;
inline constexpr std::size_t kAreaTagOffset = 8;
inline constexpr std::size_t kAreaTagWidth = 80;

// zorna.ali: zone, net, node, point of one own address.
inline constexpr std::size_t kAliasRecordLength = 8;

// zorna.rou: the route address, then the pattern (-1 matches any value); the rest is unread.
inline constexpr std::size_t kRouteRecordLength = 28;
inline constexpr std::size_t kRouteAddressOffset = 0;
inline constexpr std::size_t kRoutePatternOffset = 8;

// An address of four words: zone, net, node, point.
inline constexpr std::size_t kZoneWord = 0;
inline constexpr std::size_t kNetWord = 2;
inline constexpr std::size_t kNodeWord = 4;
inline constexpr std::size_t kPointWord = 6;

// zorna.zon: record z holds the host network whose nodelist extract covers zone z.
inline constexpr std::size_t kZoneRecordLength = 2;

// netlist.<n>: the address text, a blank, and the telephone number in columns 48 to 71.
inline constexpr std::size_t kTelephoneColumn = 48;
inline constexpr std::size_t kTelephoneWidth = 24;

}  // namespace fido::table_format
