// The NETWORKID=<n> word of the programs' command lines.
#pragma once

#include <string_view>

namespace hostcfg {

// True for an argument that begins with NETWORKID=, the key in any case.
bool IsNetworkWord(std::string_view argument);
// The network number of a NETWORKID= word: a whole number, with a "-" in front if negative.
// Anything else after the "=" (nothing, letters, a fraction, a blank and more) throws
// toolkit::UsageError naming the word. Numbers beyond the 16-bit range come back as the
// nearest end of it, which names no network.
int NetworkNumber(std::string_view argument);

}  // namespace hostcfg
