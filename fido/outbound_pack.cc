#include "fido/outbound_pack.h"

#include "fido/address.h"
#include "fido/file_copy.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace fido {
namespace {

constexpr Flavour kEveryFlavour[] = {Flavour::kNormal, Flavour::kCrash, Flavour::kHold,
                                     Flavour::kDirect, Flavour::kImmediate};

// Under the node's flag every copy of its packets beside them is a killed run's: each goes.
int RemoveCopiesOfKilledRuns(platform::FileSystem& fs, const std::filesystem::path& outbound,
                             int own_zone, const FidoAddress& to) {
  int removed = 0;
  for (Flavour flavour : kEveryFlavour) {
    std::filesystem::path copy =
        ReplacingCopy::CopyOf(OutboundNamesFor(outbound, own_zone, to, flavour).packet);
    std::error_code error;
    // Only a regular file is ours; a link in its place is refused when the copy is made.
    if (!fs.Open(copy, {.no_follow = true}, error)) continue;
    if (std::error_code refused = fs.Remove(copy)) {
      throw toolkit::FileError("cannot remove " + copy.string() + ": " + refused.message());
    }
    ++removed;
  }
  return removed;
}

void Check(const std::string& operation, const std::filesystem::path& path, std::error_code error) {
  if (error) {
    throw toolkit::FileError("cannot " + operation + " " + path.string() + ": " + error.message());
  }
}

}  // namespace

std::optional<std::filesystem::path> PackIntoOutbound(
    Gateway& gateway, const std::filesystem::path& outbound, const FidoAddress& to, Flavour flavour,
    const std::vector<std::string>& messages, PackOptions options, std::string& refusal,
    std::string& takeover, std::chrono::milliseconds patience) {
  platform::FileSystem& fs = gateway.session.files.FileSystem();
  int own_zone = AddressPart(gateway.Settings.systemid, "ZONE");
  OutboundNames names = OutboundNamesFor(outbound, own_zone, to, flavour);
  // The outbound is the mailer's and must be there; its zone and point folders are made.
  std::vector<std::string> listing;
  Check("list", outbound, fs.ListFolder(outbound, listing));
  Check("create", names.zone_folder, fs.CreateFolder(names.zone_folder));
  Check("create", names.folder, fs.CreateFolder(names.folder));

  std::optional<BusyFlag> flag = BusyFlag::Take(fs, names.busy_flag, patience, refusal,
                                                [&] { gateway.session.console.CheckStop(); });
  if (!flag) return std::nullopt;
  takeover = flag->TakeoverNote();
  if (int removed = RemoveCopiesOfKilledRuns(fs, outbound, own_zone, to); removed > 0) {
    std::string part = "removed " + std::to_string(removed) + " packet cop" +
                       (removed > 1 ? "ies" : "y") + " of a killed run from " +
                       names.folder.string();
    takeover = takeover.empty() ? part : takeover + "; " + part;
  }
  options.destination = FormatAddress(to.zone, to.net, to.node, 0);
  // Packing replaces the packet whole through a synced copy beside it, which no mailer takes
  // for an outbound file.
  PackStoredMessages(gateway, names.packet.string(), messages, options);
  Check("sync", names.folder, fs.SyncFolder(names.folder));
  return names.packet;
}

}  // namespace fido
