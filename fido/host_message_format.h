// The host's message header record (its layout in hostcfg/host_message_format.h) as the
// gateway reads and writes it; every other byte is the host's and is kept as it was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "hostcfg/host_message_format.h"

namespace fido {
// The record's layout is the host's, shared with the line toolkit.
namespace host_format = hostcfg::host_message;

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
