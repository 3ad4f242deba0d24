#include "fido/outbound_pack.h"

#include <span>

#include "fido/address.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace fido {
namespace {

constexpr std::size_t kCopyBlock = 65536;
// No mailer or tosser takes a file of this name for part of the outbound.
constexpr std::string_view kTemporaryExtension = ".kova-pack";

void Check(const std::string& operation, const std::filesystem::path& path, std::error_code error) {
  if (error) {
    throw toolkit::FileError("cannot " + operation + " " + path.string() + ": " + error.message());
  }
}

// The temporary packet, removed unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(platform::FileSystem& fs, std::filesystem::path path)
      : fs_(fs), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!kept_) fs_.Remove(path_);
  }
  const std::filesystem::path& path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  platform::FileSystem& fs_;
  std::filesystem::path path_;
  bool kept_ = false;
};

// Copies `from`, when it exists, to `to`, which is made empty first.
void CopyIfPresent(platform::FileSystem& fs, const std::filesystem::path& from,
                   const std::filesystem::path& to) {
  std::error_code error;
  auto out =
      fs.Open(to, {.access = platform::Access::kWrite, .create = true, .truncate = true}, error);
  Check("create", to, error);
  auto in = fs.Open(from, {}, error);
  if (!in) {
    if (error == std::errc::no_such_file_or_directory) return;
    Check("open", from, error);
  }
  std::string block(kCopyBlock, '\0');
  for (std::int64_t at = 0;;) {
    std::size_t got = 0;
    Check("read", from, in->ReadAt(at, std::span<char>(block.data(), block.size()), got));
    if (got == 0) return;
    Check("write", to, out->WriteAt(at, std::span<const char>(block.data(), got)));
    at += std::int64_t(got);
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
  std::vector<std::string> listing;
  Check("list", outbound, fs.ListFolder(outbound, listing));
  Check("create", names.zone_folder, fs.CreateFolder(names.zone_folder));
  Check("create", names.folder, fs.CreateFolder(names.folder));

  std::optional<BusyFlag> flag = BusyFlag::Take(fs, names.busy_flag, patience, refusal);
  if (!flag) return std::nullopt;
  std::filesystem::path temporary_name = names.packet;
  temporary_name += kTemporaryExtension;
  TemporaryFile temporary(fs, temporary_name);
  CopyIfPresent(fs, names.packet, temporary.path());
  options.destination = FormatAddress(to.zone, to.net, to.node, 0);
  PackStoredMessages(gateway, temporary.path().string(), messages, options);
  {
    std::error_code error;
    auto written = fs.Open(temporary.path(), {.access = platform::Access::kWrite}, error);
    Check("open", temporary.path(), error);
    Check("sync", temporary.path(), written->Sync());
  }
  Check("rename", temporary.path(), fs.Rename(temporary.path(), names.packet, true));
  temporary.Keep();
  Check("sync", names.folder, fs.SyncFolder(names.folder));
  return names.packet;
}

}  // namespace fido
