// Appending stored messages to FTS-0001 type-2 packets, and the attach list of the files that
// private file attaches send along.
#pragma once

#include "fido/channels.h"
#include "fido/gateway.h"
#include "fido/packet_format.h"
#include "fido/stored_message_format.h"

namespace fido {

// Appends `header` and the rest of kStoredMessageChannel (open at the first byte of the
// text) as a packed message to the packet on kPacketChannel, over a closing pair of NUL bytes
// when the packet ends with one after its 58-byte header, else after its last byte.
// The text is copied in blocks of kTextBlock bytes up to and including its closing NUL (one is
// added when the stored message lacks it). A private file attach is listed on
// kAttachListChannel.
void AppendToPacket(Gateway& gateway, const StoredMessageHeader& header);

// Writes the packed message as AppendToPacket does, at the packet channel's position: for a
// caller that knows where the packet ends.
void WritePackedMessage(Gateway& gateway, const StoredMessageHeader& header);

// Writes the attached file's path (the subject up to its first NUL) as a line on
// kAttachListChannel.
void ListAttachedFile(Gateway& gateway, const StoredMessageHeader& header);

// The 34-byte packed message header of a stored message.
std::string PackedMessageHeader(const StoredMessageHeader& header);

}  // namespace fido
