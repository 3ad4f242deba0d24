// FTS-0001 type-2 packets: a 58-byte packet header, packed messages (a 34-byte header, then
// to-user, from-user, subject and text, each ended by a NUL byte) and a closing pair of NUL
// bytes. Integers are 16-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace fido {
namespace packet_format {

inline constexpr std::size_t kHeaderLength = 58;
inline constexpr std::size_t kOrigNodeOffset = 0x00;
inline constexpr std::size_t kDestNodeOffset = 0x02;
inline constexpr std::size_t kYearOffset = 0x04;
inline constexpr std::size_t kMonthOffset = 0x06;  // 0 to 11
inline constexpr std::size_t kDayOffset = 0x08;
inline constexpr std::size_t kHourOffset = 0x0A;
inline constexpr std::size_t kMinuteOffset = 0x0C;
inline constexpr std::size_t kSecondOffset = 0x0E;
inline constexpr std::size_t kBaudOffset = 0x10;  // always 0: readers take others for a variant
inline constexpr std::size_t kPacketTypeOffset = 0x12;
inline constexpr std::size_t kOrigNetOffset = 0x14;
inline constexpr std::size_t kDestNetOffset = 0x16;
inline constexpr std::size_t kProductCodeOffset = 0x18;  // one byte
inline constexpr std::size_t kRevisionOffset = 0x19;     // one byte
inline constexpr std::size_t kPasswordOffset = 0x1A;
inline constexpr std::size_t kPasswordWidth = 8;
inline constexpr std::size_t kOrigZoneOffset = 0x22;
inline constexpr std::size_t kDestZoneOffset = 0x24;
// 0x26 to 0x39: fill, zeros.

inline constexpr std::int16_t kPacketType = 2;
// "No product code assigned" in the FTSC product list.
inline constexpr std::uint8_t kProductCode = 0xFE;

inline constexpr std::size_t kPackedHeaderLength = 34;
inline constexpr std::size_t kPackedTypeOffset = 0;
inline constexpr std::size_t kPackedOrigNodeOffset = 2;
inline constexpr std::size_t kPackedDestNodeOffset = 4;
inline constexpr std::size_t kPackedOrigNetOffset = 6;
inline constexpr std::size_t kPackedDestNetOffset = 8;
inline constexpr std::size_t kPackedAttributeOffset = 10;
inline constexpr std::size_t kPackedCostOffset = 12;
inline constexpr std::size_t kPackedDateTimeOffset = 14;
inline constexpr std::size_t kPackedDateTimeWidth = 20;
inline constexpr std::int16_t kPackedMessageType = 2;

inline constexpr std::string_view kClosingPair{"\0\0", 2};

}  // namespace packet_format

struct PacketHeader {
  std::int16_t OrigZone = 0, OrigNet = 0, OrigNode = 0;
  std::int16_t DestZone = 0, DestNet = 0, DestNode = 0;
  platform::DateTime Created;
  std::string Password;  // at most 8 bytes are kept
  std::uint8_t Revision = 0;

  std::string ToRecord() const;
};

}  // namespace fido
