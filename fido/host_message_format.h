// The host's message header record: 582 bytes, texts blank-padded, integers little-endian.
// Only the fields below belong to the gateway; every other byte is the host's and is kept as
// it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fido {
namespace host_format {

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
inline constexpr std::size_t kReadCountOffset = 462;
inline constexpr std::size_t kBaseNameOffset = 470;
inline constexpr std::size_t kBaseNameWidth = 8;
inline constexpr std::size_t kTextLengthOffset = 482;

}  // namespace host_format

// Base names that stand for a kind of message rather than a message base.
inline constexpr std::string_view kEmailBase = "EMAIL";
inline constexpr std::string_view kReturnReceiptBase = "ONELINE";
inline constexpr std::string_view kMailArchiveBase = "ARCMAIL";

struct HostMessageHeader {
  std::string record = std::string(host_format::kRecordLength, ' ');

  // A record shorter than 582 bytes is filled up with blanks.
  static HostMessageHeader FromRecord(std::string_view bytes);

  // Text fields whole, blank padding included; setters cut or blank-fill to the width.
  std::string FromUser() const;
  std::string ToUser() const;
  std::string DestinationAddress() const;
  std::string Subject() const;
  std::string AttachedFileName() const;
  std::string AttachedFilePath() const;
  std::string BaseName() const;
  void SetFromUser(std::string_view text);
  void SetToUser(std::string_view text);
  void SetDestinationAddress(std::string_view text);
  void SetSubject(std::string_view text);
  void SetAttachedFileName(std::string_view text);
  void SetAttachedFilePath(std::string_view text);
  void SetBaseName(std::string_view text);

  std::int16_t ReadCount() const;
  void SetReadCount(std::int16_t count);
  std::int32_t TextLength() const;
  void SetTextLength(std::int32_t length);
};

}  // namespace fido
