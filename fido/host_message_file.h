// A host message file: host messages one after another, each a 582-byte host message header
// and then as many bytes of text as its text length field says. Exporting such files turns
// every message into a stored message in the network's netdir.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fido/gateway.h"

namespace fido {

// The offsets of the messages in a host message file, each header checked against the file's
// length. Throws toolkit::FileError naming the file and the offset of a message that does not
// fit; an empty file holds no messages.
std::vector<std::int64_t> HostMessageOffsets(toolkit::Files& files, const std::string& name);

// Exports every message of every file, in order, and returns the DOS names of the stored
// messages written. Every file is checked before the first message is exported, so a file
// that does not hold whole messages is refused with nothing written; a failure while
// exporting (a full disk) removes the messages this call wrote, so nothing is sent twice
// when the export is run again.
std::vector<std::string> ExportHostMessageFiles(Gateway& gateway,
                                                const std::vector<std::string>& names);

}  // namespace fido
