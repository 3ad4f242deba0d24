#include "fido/packing.h"

#include "fido/address.h"
#include "fido/address_completion.h"
#include "fido/channels.h"
#include "fido/packet.h"
#include "fido/stored_message_format.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;

// Throws unless the packet on kPacketChannel, `length` bytes long, starts with a type-2
// packet header.
void CheckPacketHeader(toolkit::Files& files, const std::string& packet, std::int64_t length) {
  if (length < std::int64_t(kHeaderLength)) {
    throw toolkit::FileError(packet + ": " + std::to_string(length) +
                             " bytes, too short to hold a packet header of " +
                             std::to_string(kHeaderLength) + " bytes");
  }
  files.Seek(kPacketChannel, 1);
  std::string head = files.ReadBytes(kPacketChannel, kHeaderLength);
  if (toolkit::ReadInt16(head, kPacketTypeOffset) != kPacketType) {
    throw toolkit::FileError(packet + ": not a type-2 packet (the word at offset " +
                             std::to_string(kPacketTypeOffset) + " is not " +
                             std::to_string(kPacketType) + ")");
  }
}

}  // namespace

PacketHeader NewPacketHeader(const Gateway& gateway, std::int16_t zone, std::int16_t net,
                             std::int16_t node, const std::string& password) {
  const std::string& own = gateway.Settings.systemid;
  PacketHeader header;
  header.OrigZone = AddressPart(own, "ZONE");
  header.OrigNet = AddressPart(own, "NET");
  header.OrigNode = AddressPart(own, "NODE");
  header.DestZone = zone;
  header.DestNet = net;
  header.DestNode = node;
  header.Created = gateway.session.files.Clock().Now();
  header.Password = password;
  return header;
}

void PackStoredMessages(Gateway& gateway, const std::string& packet,
                        const std::vector<std::string>& messages, const PackOptions& options) {
  toolkit::Files& files = gateway.session.files;
  files.OpenFile(packet, "BINARY", "", kPacketChannel, 0);
  const std::int64_t length = files.Length(kPacketChannel);
  const bool fresh = length == 0;
  if (!fresh) CheckPacketHeader(files, packet, length);
  if (options.attach_list) {
    files.OpenFile(*options.attach_list, "APPEND", "", kAttachListChannel, 0);
  }
  const int in = kStoredMessageChannel;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    files.OpenFile(messages[i], "BINARY", "READ", in, 0);
    StoredMessageHeader header =
        StoredMessageHeader::FromRecord(files.ReadBytes(in, stored_format::kHeaderLength));
    auto text_length =
        static_cast<std::int32_t>(files.Length(in) - std::int64_t(stored_format::kHeaderLength));
    FillAddressesFromKludges(gateway, header, text_length);
    if (fresh && i == 0) {
      PacketHeader head =
          options.destination
              ? NewPacketHeader(gateway, AddressPart(*options.destination, "ZONE"),
                                AddressPart(*options.destination, "NET"),
                                AddressPart(*options.destination, "NODE"), options.password)
              : NewPacketHeader(gateway, header.DestZone, header.DestNet, header.DestNode,
                                options.password);
      files.Seek(kPacketChannel, 1);
      files.WriteBytes(kPacketChannel, head.ToRecord() + std::string(kClosingPair));
    }
    AppendToPacket(gateway, header);
    // Closed after every message, the packet never ends in a way that could be taken for a
    // closing pair (a message with an empty subject and text ends with two NUL bytes too).
    files.WriteBytes(kPacketChannel, kClosingPair);
    files.Close(in);
  }
  files.Close(kPacketChannel);
  if (options.attach_list) files.Close(kAttachListChannel);
}

}  // namespace fido
