// Appending stored messages to FTS-0001 type-2 packets, and the attach list of the files that
// private file attaches send along.
#pragma once

#include <string>

#include "fido/packet_format.h"
#include "fido/stored_message_format.h"
#include "toolkit/board_file.h"

namespace fido {

// The files a packed message goes between, all opened by the caller.
struct PackedMessageFiles {
  toolkit::BoardFile& message;  // the stored message, binary, at the first byte of its text
  toolkit::BoardFile& packet;   // binary, for reading and writing
  // A text file open for output; only a private file attach needs it.
  toolkit::BoardFile* attach_list = nullptr;
};

// Appends `header` and the rest of the stored message as a packed message to the packet, over
// a closing pair of NUL bytes when the packet ends with one after its 58-byte header, else
// after its last byte. The text is copied in blocks of kTextBlock bytes up to and including
// its closing NUL (one is added when the stored message lacks it). A private file attach is
// listed on the attach list; without one it is a toolkit::FileError naming the message.
void AppendToPacket(const PackedMessageFiles& files, const StoredMessageHeader& header);

// Writes the packed message as AppendToPacket does, at the packet's position: for a caller
// that knows where the packet ends.
void WritePackedMessage(const PackedMessageFiles& files, const StoredMessageHeader& header);

// Writes the attached file's path (the subject up to its first NUL) as a line of the list.
void ListAttachedFile(toolkit::BoardFile& attach_list, const StoredMessageHeader& header);

// The 34-byte packed message header of a stored message.
std::string PackedMessageHeader(const StoredMessageHeader& header);

}  // namespace fido
