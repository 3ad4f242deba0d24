// Telephone numbers from the nodelist extracts, recorded as dial= lines in net.<n>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fido/gateway.h"

namespace fido {

inline constexpr std::string_view kTelephoneMissing = "Missing";

// The host network whose nodelist extract serves the zone, from zorna.zon (also left in
// ZoneTableEntry); NetworkId for a zone of 0 or below; 0 for a zone beyond the table.
std::int16_t ZoneNetwork(Gateway& gateway, std::int16_t zone);

// The number of the node in netlist.<zone's network>, or "Missing". A number found is also
// recorded in net.<NetworkId> as "dial=<address> <number> H E", right before the first
// route= line or else at the end. A zone of 0 or below, a zone beyond the zone table, an
// empty extract and a line whose number columns are blank answer "Missing" and change nothing.
std::string LookUpTelephone(Gateway& gateway, std::string_view address);

}  // namespace fido
