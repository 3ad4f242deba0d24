// The gateway's tables: the echo areas of the board's Fido networks, the system's own
// addresses and the routes, and the questions asked of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fido/gateway.h"

namespace fido {

// Rebuilds AreaTable from dbnetcfg.<n> of every Fido network n (the first entry with a given
// tag or base name wins), AliasTable from zorna.ali and RouteTable from zorna.rou. A partial
// record at the end of a file is not read; an absent table file gives an empty table.
void LoadGatewayTables(Gateway& gateway);

// The index (from 1) of the first route whose pattern matches the address, or 0.
int FindRoute(const Gateway& gateway, std::string_view address);

// True when the address text equals FormatAddress of one of the own addresses.
bool IsOwnAddress(const Gateway& gateway, std::string_view address);

// The Fido addresses that the base's area is exchanged with on the network: the words after
// the first of its "<network>=" line in the base's .NET file, or empty.
std::string AreaLinks(Gateway& gateway, std::string_view base_name, int network);

}  // namespace fido
