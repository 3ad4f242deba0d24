// Packing stored messages into a node's packet in the Binkley-style outbound, under the
// node's busy flag, so that a mailer sending from the outbound never sees a half-written
// packet.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "fido/outbound.h"
#include "fido/packing.h"

namespace fido {

// Packs the stored messages into the packet for `to` (OutboundNamesFor, with the zone of
// systemid as the outbound's own), making the zone and point folders it needs; `outbound`
// itself must exist. The node's busy flag is held while PackStoredMessages replaces the packet
// whole or not at all. A new packet's header is addressed to `to`. Returns the packet's path, or
// nothing with `refusal` saying why when another program holds the busy flag; then nothing is
// changed. A flag left by a run that no longer runs is taken over, and the copies of the node's
// packets that such runs left are removed: `takeover` then says so in one line (else empty). A
// stop signal (Console::CheckStop) ends the run with toolkit::Interrupted, the packet as it was,
// the flag and the copy removed. With a `list` (the file export --list fills), the messages it
// names are packed too, and once the packet is in place every packed message is removed and
// taken off the list: a journal beside the flag (NNNNnnnn.kova-pack) notes the hand-off before
// the rename, and the next pack finishes it after a kill, so no message is packed twice. Files
// that are refused throw toolkit::FileError.
std::optional<std::filesystem::path> PackIntoOutbound(
    Gateway& gateway, const std::filesystem::path& outbound, const FidoAddress& to, Flavour flavour,
    const std::vector<std::string>& messages, PackOptions options, std::string& refusal,
    std::string& takeover, const std::optional<std::filesystem::path>& list = std::nullopt,
    std::chrono::milliseconds patience = kBusyFlagPatience);

}  // namespace fido
