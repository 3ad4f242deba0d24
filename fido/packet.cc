#include "fido/packet.h"

#include <algorithm>

#include "fido/channels.h"
#include "toolkit/errors.h"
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

void AppendToPacket(const PackedMessageFiles& files, const StoredMessageHeader& header) {
  toolkit::BoardFile& packet = files.packet;
  std::int64_t length = packet.Length();
  std::int64_t at = length + 1;
  // The packet header's fill ends with zeros too: only bytes after the header can be a
  // closing pair.
  if (length >= std::int64_t(kHeaderLength) + 2) {
    packet.Seek(length - 1);
    if (packet.ReadBytes(2) == kClosingPair) at = length - 1;
  }
  packet.Seek(at);
  WritePackedMessage(files, header);
}

void WritePackedMessage(const PackedMessageFiles& files, const StoredMessageHeader& header) {
  toolkit::BoardFile& packet = files.packet;
  toolkit::BoardFile& message = files.message;
  const bool lists_file =
      (header.Attribute & kAttributePrivate) && (header.Attribute & kAttributeFileAttached);
  if (lists_file && files.attach_list == nullptr) {
    throw toolkit::FileError(message.DosName() +
                             ": a private file attach, packed without an attach list");
  }
  packet.WriteBytes(PackedMessageHeader(header) +
                    PackedName(header.ToUser, stored_format::kToUserWidth) +
                    PackedName(header.FromUser, stored_format::kFromUserWidth) +
                    PackedName(header.Subject, stored_format::kSubjectWidth));

  // Bytes after the text's closing NUL are no part of the message: in the packet they would
  // read as the next message.
  bool ended = false;
  const std::int64_t message_length = message.Length();
  while (!ended && message.Place() < message_length) {
    std::int64_t left = message_length - message.Place();
    std::string block =
        message.ReadBytes(static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, left)));
    std::size_t nul = block.find('\0');
    if (nul != std::string::npos) {
      block.resize(nul + 1);
      ended = true;
    }
    packet.WriteBytes(block);
  }
  if (!ended) packet.WriteBytes(std::string(1, '\0'));

  if (lists_file) ListAttachedFile(*files.attach_list, header);
}

void ListAttachedFile(toolkit::BoardFile& attach_list, const StoredMessageHeader& header) {
  attach_list.WriteLine(TextBeforeNul(header.Subject));
}

}  // namespace fido
