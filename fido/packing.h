// Packing stored messages into an FTS-0001 type-2 packet: a new packet gets a packet header
// from the system's own address, an existing one is read through to its closing pair and
// appended to, and every message's addresses are completed from its control lines first.
//
// Packing is all or nothing. The messages go into a copy beside the packet (its name with
// ".tmp" appended), which is synced and renamed over the packet only once every message is
// in it, so a mailer or tosser never sees a partial packet and a failure or a kill leaves the
// packet as it was. The attach list is appended to and synced before that rename, and cut back
// to its old length when the packing fails.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "fido/packet_format.h"
#include "fido/stored_message_format.h"
#include "toolkit/errors.h"

namespace fido {

struct PackOptions {
  // The destination of a new packet; without it, that of the first message packed.
  std::optional<std::string> destination;
  // The password of a new packet, at most packet_format::kPasswordWidth bytes.
  std::string password;
  // The file that the paths of private file attaches are appended to, as text lines.
  std::optional<std::string> attach_list;
  // Run with the copy's path once it is whole on the disk, just before it is renamed over the
  // packet, and, should the rename be refused, while the copy is still there: the outbound's
  // journal notes the hand-off there.
  std::function<void(const std::filesystem::path& copy)> before_rename;
  std::function<void()> rename_refused;
};

// A private file attach packed without an attach list; what() names the message file.
class AttachListMissing : public toolkit::FileError {
 public:
  using toolkit::FileError::FileError;
};

// The header of a new packet from the system's own address to `destination`, dated now.
PacketHeader NewPacketHeader(const Gateway& gateway, std::int16_t zone, std::int16_t net,
                             std::int16_t node, const std::string& password);

// Where the first control byte (codes 0 to 31 and 127) in the text is, or npos.
std::size_t ControlByteAt(const std::string& text);

// True for a private message with a file attached: its subject names the files sent along.
bool SendsFiles(const StoredMessageHeader& header);

// The first name in a file attach's subject (names are separated by blanks) that lies
// outside the folders the Fido settings allow files to be sent from (attachdir= lines,
// netdir without them), or that climbs with "..": empty when every name is allowed.
std::string RefusedAttachment(Gateway& gateway, const std::string& subject);

// Packs the stored messages, in order, into the packet (a DOS or host name): one that is
// absent or empty is made with a new packet header, one that exists must be a whole type-2
// packet. Each message is opened once. Throws toolkit::FileError naming the file and what is
// wrong (for a broken packet, the byte where it breaks) and AttachListMissing; the packet and
// the attach list are then as they were. So does a stop signal (Console::CheckStop, before
// each message), which throws toolkit::Interrupted.
void PackStoredMessages(Gateway& gateway, const std::string& packet,
                        const std::vector<std::string>& messages, const PackOptions& options);

}  // namespace fido
