// Reading a whole type-2 packet: its header, and where each packed message lies, checked to
// the closing pair before anything is taken from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fido/packet_format.h"
#include "fido/stored_message_format.h"
#include "platform/file_system.h"

namespace fido {

struct PackedMessage {
  // The names, subject, date, nets, nodes, attribute and cost the packed header carries;
  // zones and points left 0 (they travel in the packet header and the control lines).
  StoredMessageHeader header;
  std::int64_t offset = 0;       // of the packed header, from 0
  std::int64_t text_offset = 0;  // of the text's first byte
  std::int64_t text_length = 0;  // bytes before the text's closing NUL
};

struct PacketContents {
  std::int16_t OrigZone = 0, OrigNet = 0, OrigNode = 0;
  std::int16_t DestZone = 0, DestNet = 0, DestNode = 0;
  std::vector<PackedMessage> messages;
};

// Where and why a packet does not parse.
struct PacketFault {
  std::int64_t offset = 0;
  std::string what;
};

// Reads the packet through to its closing pair (bytes after it are no part of the packet).
// A packet that is too short for its header, is not of type 2, holds a message of another
// type, a name or subject without its NUL within the field's width, a text without its NUL,
// or ends without the closing pair gives nothing, and `fault` says at which byte.
std::optional<PacketContents> ReadPacket(platform::File& packet, PacketFault& fault);

}  // namespace fido
