// Completing the addresses of a stored message from its control lines, its Origin line or the
// system's own addresses, before it is imported or packed.
#pragma once

#include <cstdint>

#include "fido/gateway.h"
#include "fido/stored_message_format.h"
#include "toolkit/board_file.h"

namespace fido {

// Sets the zones, nets, nodes and points of `header` from INTL, FMPT, TOPT and MSGID in the
// first 1024 bytes of the text, or from the Origin line in its last 1024 bytes, or (for a
// private message) from the own address that matches its destination. An unsound MSGID
// ("0:0/0", not starting with a digit, net or node outside 0 to 32767) counts as absent.
// `message`, the stored message open in binary mode, is at the first byte of its text, and is
// left there again; nothing is written.
void FillAddressesFromKludges(Gateway& gateway, toolkit::BoardFile& message,
                              StoredMessageHeader& header, std::int32_t text_length);

}  // namespace fido
