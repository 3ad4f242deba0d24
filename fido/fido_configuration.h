// The gateway's entry step: checks that NETWORKID names a Fido network and reads its Fido
// keys from net.<n>.
#pragma once

#include "fido/gateway.h"

namespace fido {

// Fills gateway.Settings from net.<NetworkId> (keys matched exactly, case included; a line
// without "=" is a key with the empty value; a key missing keeps its earlier value; every
// attachdir= line adds a folder) and sets MessageNumber to 0. Throws toolkit::Fatal with
// the host's message when the network is not a Fido network, net.1 or net.<n> is missing or
// empty, the front end is neither FrontDoor nor Standalone, or an archive method is unknown.
void LoadFidoConfiguration(Gateway& gateway);

}  // namespace fido
