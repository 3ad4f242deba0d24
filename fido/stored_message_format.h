// The stored message (.MSG) file: a 190-byte header, then the text ended by a NUL byte.
// The header is the FTS-0001 stored-message header with the four words at 176 to 183 used for
// zones and points; integers are 16-bit little-endian, handled as signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fido {
namespace stored_format {

inline constexpr std::size_t kHeaderLength = 190;
inline constexpr std::size_t kFromUserOffset = 0;
inline constexpr std::size_t kFromUserWidth = 36;
inline constexpr std::size_t kToUserOffset = 36;
inline constexpr std::size_t kToUserWidth = 36;
inline constexpr std::size_t kSubjectOffset = 72;
inline constexpr std::size_t kSubjectWidth = 72;
inline constexpr std::size_t kDateTimeOffset = 144;
inline constexpr std::size_t kDateTimeWidth = 20;
inline constexpr std::size_t kTimesReadOffset = 164;
inline constexpr std::size_t kDestNodeOffset = 166;
inline constexpr std::size_t kOrigNodeOffset = 168;
inline constexpr std::size_t kCostOffset = 170;
inline constexpr std::size_t kOrigNetOffset = 172;
inline constexpr std::size_t kDestNetOffset = 174;
inline constexpr std::size_t kDestZoneOffset = 176;
inline constexpr std::size_t kOrigZoneOffset = 178;
inline constexpr std::size_t kDestPointOffset = 180;
inline constexpr std::size_t kOrigPointOffset = 182;
inline constexpr std::size_t kReplyToOffset = 184;
inline constexpr std::size_t kAttributeOffset = 186;
inline constexpr std::size_t kNextReplyOffset = 188;

}  // namespace stored_format

// Attribute bits of stored and packed messages.
inline constexpr std::int16_t kAttributePrivate = 1;
inline constexpr std::int16_t kAttributeCrash = 2;
inline constexpr std::int16_t kAttributeFileAttached = 16;
inline constexpr std::int16_t kAttributeKillSent = 128;
inline constexpr std::int16_t kAttributeLocal = 256;
inline constexpr std::int16_t kAttributeFileRequest = 2048;
inline constexpr std::int16_t kAttributeReturnReceipt = 8192;

// The header, field by field. The three name fields keep their raw bytes (NUL-padded on write).
struct StoredMessageHeader {
  std::string FromUser;
  std::string ToUser;
  std::string Subject;
  std::string DateTime;
  std::int16_t TimesRead = 0;
  std::int16_t DestNode = 0;
  std::int16_t OrigNode = 0;
  std::int16_t Cost = 0;
  std::int16_t OrigNet = 0;
  std::int16_t DestNet = 0;
  std::int16_t DestZone = 0;
  std::int16_t OrigZone = 0;
  std::int16_t DestPoint = 0;
  std::int16_t OrigPoint = 0;
  std::int16_t ReplyTo = 0;
  std::int16_t Attribute = 0;
  std::int16_t NextReply = 0;

  // A record shorter than 190 bytes reads as if filled with NUL bytes.
  static StoredMessageHeader FromRecord(std::string_view record);
  std::string ToRecord() const;
};

// A text cut to `width` bytes or filled up with NUL bytes.
std::string NulFilled(std::string_view text, std::size_t width);
// A NUL-padded name field as readers take it: up to its first NUL byte.
std::string TextBeforeNul(std::string_view field);

}  // namespace fido
