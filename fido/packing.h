// Packing stored messages into an FTS-0001 type-2 packet: a new packet gets a packet header
// from the system's own address, an existing one is appended to, and every message's
// addresses are completed from its control lines first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "fido/packet_format.h"

namespace fido {

struct PackOptions {
  // The destination of a new packet; without it, that of the first message packed.
  std::optional<std::string> destination;
  // The password of a new packet, at most packet_format::kPasswordWidth bytes.
  std::string password;
  // The file that the paths of private file attaches are appended to, as text lines.
  std::optional<std::string> attach_list;
};

// The header of a new packet from the system's own address to `destination`, dated now.
PacketHeader NewPacketHeader(const Gateway& gateway, std::int16_t zone, std::int16_t net,
                             std::int16_t node, const std::string& password);

// Packs the stored messages, in order, into the packet: one that is absent or empty is made
// with a new packet header; one that exists must be a type-2 packet. After every message
// the packet ends with its closing pair. Throws toolkit::FileError naming a file that is
// refused or not what it must be.
void PackStoredMessages(Gateway& gateway, const std::string& packet,
                        const std::vector<std::string>& messages, const PackOptions& options);

}  // namespace fido
