#include "fido/outbound_pack.h"

#include "fido/address.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace fido {
namespace {

void Check(const std::string& operation, const std::filesystem::path& path, std::error_code error) {
  if (error) {
    throw toolkit::FileError("cannot " + operation + " " + path.string() + ": " + error.message());
  }
}

}  // namespace

std::optional<std::filesystem::path> PackIntoOutbound(Gateway& gateway,
                                                      const std::filesystem::path& outbound,
                                                      const FidoAddress& to, Flavour flavour,
                                                      const std::vector<std::string>& messages,
                                                      PackOptions options, std::string& refusal,
                                                      std::chrono::milliseconds patience) {
  platform::FileSystem& fs = gateway.session.files.FileSystem();
  int own_zone = AddressPart(gateway.Settings.systemid, "ZONE");
  OutboundNames names = OutboundNamesFor(outbound, own_zone, to, flavour);
  // The outbound is the mailer's and must be there; its zone and point folders are made.
  std::vector<std::string> listing;
  Check("list", outbound, fs.ListFolder(outbound, listing));
  Check("create", names.zone_folder, fs.CreateFolder(names.zone_folder));
  Check("create", names.folder, fs.CreateFolder(names.folder));

  std::optional<BusyFlag> flag = BusyFlag::Take(fs, names.busy_flag, patience, refusal);
  if (!flag) return std::nullopt;
  options.destination = FormatAddress(to.zone, to.net, to.node, 0);
  // Packing replaces the packet whole through a synced copy beside it, which no mailer takes
  // for an outbound file.
  PackStoredMessages(gateway, names.packet.string(), messages, options);
  Check("sync", names.folder, fs.SyncFolder(names.folder));
  return names.packet;
}

}  // namespace fido
