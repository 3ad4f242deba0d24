// The network table: each network's type and name decoded from net.0 and define.net through
// the interchange file zorna.net, and the first line of its net.<k>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostcfg/host_configuration.h"

namespace hostcfg {

// Builds host.NetworkTable; leaves the main directory current.
void LoadNetworkTable(Session& session);
// Writes zorna.net from net.0 and define.net, filling `names` and `types` on the way.
void DecodeNetworkFile(Session& session, std::vector<std::string>& names,
                       std::vector<std::int16_t>& types);
// Fills names and types (sized to the network count + 1) from net.0 and define.net in the
// current directory.
void ReadNetworkDefinitions(Session& session, std::vector<std::string>& names,
                            std::vector<std::int16_t>& types);

}  // namespace hostcfg
