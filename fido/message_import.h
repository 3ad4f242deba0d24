// A stored message's text turned into host message text: lines of at most 80 characters
// ended by CR LF, without the control, AREA: and SEEN-BY lines.
#pragma once

#include <cstdint>
#include <string>

#include "fido/gateway.h"
#include "fido/host_message_format.h"
#include "toolkit/board_file.h"

namespace fido {

// Appends the header record and the converted text to `output`, a host message file open in
// binary mode for writing. The text is read from `stored`, a stored message open in binary
// mode, from `position` (1-based; a .MSG text starts at 191) for `text_length` bytes, in blocks
// of kTextBlock bytes; `stored` is left after the last byte read.
void ImportMessageBody(const HostMessageHeader& header, toolkit::BoardFile& stored,
                       toolkit::BoardFile& output, std::int64_t position, std::int32_t text_length);

// The number of bytes ImportMessageBody would write after the header for the same text; reads
// `stored` as it does and writes nothing.
std::int32_t MeasureImportedBody(toolkit::BoardFile& stored, std::int64_t position,
                                 std::int32_t text_length);

// Appends the stored message `message` to the host message file `host_file`: a host message
// header (from-user, to-user and subject of the message; the base name EMAIL, or the base of
// the echo area that its AREA: line names; the text length) and the converted text up to the
// text's NUL. The host file is replaced whole (a copy with the message appended, renamed over
// it), so a failure leaves it as it was. Throws toolkit::FileError when the AREA: line names
// no area of the network.
void ImportStoredMessage(Gateway& gateway, const std::string& message,
                         const std::string& host_file);

}  // namespace fido
