#include "fido/packet.h"

#include <algorithm>

#include "fido/address_completion.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;

// A name field as a packed message carries it: up to its first NUL, trailing blanks cut, at
// most one byte less than the field's width, then one NUL. Tossers refuse a whole packet
// whose names or subject, NUL included, are longer than the stored message's fields.
std::string PackedName(std::string_view field, std::size_t width) {
  std::string name = toolkit::TrimRight(TextBeforeNul(field));
  if (name.size() >= width) name = toolkit::TrimRight(name.substr(0, width - 1));
  name.push_back('\0');
  return name;
}

}  // namespace

std::string PackedMessageHeader(const StoredMessageHeader& h) {
  std::string record(kPackedHeaderLength, '\0');
  toolkit::WriteInt16(record, kPackedTypeOffset, kPackedMessageType);
  toolkit::WriteInt16(record, kPackedOrigNodeOffset, h.OrigNode);
  toolkit::WriteInt16(record, kPackedDestNodeOffset, h.DestNode);
  toolkit::WriteInt16(record, kPackedOrigNetOffset, h.OrigNet);
  toolkit::WriteInt16(record, kPackedDestNetOffset, h.DestNet);
  toolkit::WriteInt16(record, kPackedAttributeOffset, h.Attribute);
  toolkit::WriteInt16(record, kPackedCostOffset, 0);
  record.replace(kPackedDateTimeOffset, kPackedDateTimeWidth,
                 NulFilled(h.DateTime, kPackedDateTimeWidth));
  return record;
}

void AppendToPacket(Gateway& gateway, const StoredMessageHeader& header) {
  toolkit::Files& files = gateway.session.files;
  const int packet = kPacketChannel;
  std::int64_t length = files.Length(packet);
  std::int64_t at = length + 1;
  // The packet header's fill ends with zeros too: only bytes after the header can be a
  // closing pair.
  if (length >= std::int64_t(kHeaderLength) + 2) {
    files.Seek(packet, length - 1);
    if (files.ReadBytes(packet, 2) == kClosingPair) at = length - 1;
  }
  files.Seek(packet, at);
  WritePackedMessage(gateway, header);
}

void WritePackedMessage(Gateway& gateway, const StoredMessageHeader& header) {
  toolkit::Files& files = gateway.session.files;
  const int packet = kPacketChannel;
  const int message = kStoredMessageChannel;
  files.WriteBytes(packet, PackedMessageHeader(header) +
                               PackedName(header.ToUser, stored_format::kToUserWidth) +
                               PackedName(header.FromUser, stored_format::kFromUserWidth) +
                               PackedName(header.Subject, stored_format::kSubjectWidth));

  // Bytes after the text's closing NUL are no part of the message: in the packet they would
  // read as the next message.
  bool ended = false;
  std::int64_t message_length = files.Length(message);
  while (!ended && files.Place(message) < message_length) {
    std::int64_t left = message_length - files.Place(message);
    std::string block = files.ReadBytes(
        message, static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, left)));
    std::size_t nul = block.find('\0');
    if (nul != std::string::npos) {
      block.resize(nul + 1);
      ended = true;
    }
    files.WriteBytes(packet, block);
  }
  if (!ended) files.WriteBytes(packet, std::string(1, '\0'));

  if ((header.Attribute & kAttributePrivate) && (header.Attribute & kAttributeFileAttached)) {
    ListAttachedFile(gateway, header);
  }
}

void ListAttachedFile(Gateway& gateway, const StoredMessageHeader& header) {
  gateway.session.files.WriteLine(kAttachListChannel, TextBeforeNul(header.Subject));
}

}  // namespace fido
