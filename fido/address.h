// Fido node addresses as texts: zone ":" net "/" node, optionally "." point. Pure functions;
// they read no file and keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fido {

// Trailing blanks cut and, when the text holds no ".", a "." appended, so that the node is
// always the text between "/" and ".".
std::string NormalizeAddress(std::string_view address);

// "ZONE", "NET", "NODE" or "POINT" (in any case) of the address; any other name gives 0. An
// address without ":" gives the number before "/" as both zone and net.
std::int16_t AddressPart(std::string_view address, std::string_view part_name);

// zone:net/node, with ".point" only when the point is not 0.
std::string FormatAddress(int zone, int net, int node, int point);

// The address at the end of the Origin line in the last part of a message text: that of the
// last word holding both ":" and "/" that yields a sound address. Empty when there is none,
// and when the text has no Origin line at all.
std::string OriginAddress(std::string_view tail);

// "SEEN-BY: " and the net/node parts of the blank-separated addresses, point addresses left
// out, ended by a carriage return; empty when no address is left.
std::string SeenByLine(std::string_view addresses);

}  // namespace fido
