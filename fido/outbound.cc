#include "fido/outbound.h"

#include <cstdio>
#include <utility>

#include "fido/own_files.h"
#include "platform/process.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

// These bounds let each part fit the 16-bit fields of FidoAddress and the zone fit three
// hexadecimal digits.
constexpr int kHighestPart = 32767;
constexpr int kHighestZone = 0xFFF;
constexpr std::chrono::milliseconds kRetryEvery{100};

struct FlavourName {
  Flavour flavour;
  std::string_view name;
  std::string_view packet_extension;
};

constexpr FlavourName kFlavours[] = {
    {Flavour::kNormal, "normal", ".out"},       {Flavour::kCrash, "crash", ".cut"},
    {Flavour::kHold, "hold", ".hut"},           {Flavour::kDirect, "direct", ".dut"},
    {Flavour::kImmediate, "immediate", ".iut"},
};

// `digits` is the least width and cuts nothing off: 250 in 4 digits gives "00fa". The ranges
// ParseNodeAddress accepts fit their widths.
std::string Hex(int value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

// Digits from `at` as a number up to `highest`; nothing when there are none or it is larger.
std::optional<int> TakeNumber(std::string_view text, std::size_t& at, int highest) {
  std::size_t start = at;
  long value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + (text[at] - '0');
    // Tested after each digit, so a long run stops at the first digit too many: "32768" against
    // 32767 fails on its 8.
    if (value > highest) return std::nullopt;
    ++at;
  }
  if (at == start) return std::nullopt;
  return static_cast<int>(value);
}

bool TakeChar(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

constexpr std::string_view kFlag = "busy flag";

// The process number at the start of a flag's text, as mailers write it; 0 when none.
int HolderIn(toolkit::HostFile& flag) {
  char bytes[16] = {};
  std::size_t got = 0;
  if (flag.Platform().ReadAt(0, bytes, got)) return 0;  // unread, it names no process
  std::size_t at = 0;
  while (at < got && bytes[at] == ' ') ++at;
  std::optional<int> number = TakeNumber(std::string_view(bytes, got), at, 0x3FFFFFFF);
  return number.value_or(0);
}

}  // namespace

std::optional<Flavour> ParseFlavour(std::string_view name) {
  for (const FlavourName& f : kFlavours) {
    if (f.name == name) return f.flavour;
  }
  return std::nullopt;
}

std::optional<FidoAddress> ParseNodeAddress(std::string_view text) {
  std::size_t at = 0;
  std::optional<int> zone = TakeNumber(text, at, kHighestZone);
  if (!zone || *zone == 0 || !TakeChar(text, at, ':')) return std::nullopt;
  std::optional<int> net = TakeNumber(text, at, kHighestPart);
  if (!net || !TakeChar(text, at, '/')) return std::nullopt;
  std::optional<int> node = TakeNumber(text, at, kHighestPart);
  if (!node) return std::nullopt;
  // Without a dot the point stays 0, the node itself. A dot without digits empties it, and the
  // text is refused.
  std::optional<int> point = 0;
  if (TakeChar(text, at, '.')) point = TakeNumber(text, at, kHighestPart);
  if (!point || at != text.size()) return std::nullopt;
  return FidoAddress{static_cast<std::int16_t>(*zone), static_cast<std::int16_t>(*net),
                     static_cast<std::int16_t>(*node), static_cast<std::int16_t>(*point)};
}

OutboundNames OutboundNamesFor(const std::filesystem::path& outbound, int own_zone,
                               const FidoAddress& to, Flavour flavour) {
  std::filesystem::path base = outbound;
  if (!base.has_filename()) base = base.parent_path();  // "outbound/" names "outbound"
  OutboundNames names;
  names.zone_folder = base;
  // += extends the last name, "out" to "out.001", where /= would name a folder below it.
  if (to.zone != own_zone) names.zone_folder += "." + Hex(to.zone, 3);
  std::string node = Hex(to.net, 4) + Hex(to.node, 4);
  names.folder = names.zone_folder;
  if (to.point != 0) {
    names.folder /= node + ".pnt";
    // For 2:250/2.7 the folder is 00fa0002.pnt and the file name becomes 00000007.
    node = Hex(0, 4) + Hex(to.point, 4);
  }
  std::string_view extension;
  for (const FlavourName& f : kFlavours) {
    if (f.flavour == flavour) extension = f.packet_extension;
  }
  names.packet = names.folder / (node + std::string(extension));
  // The flavour is not in the name, so one flag covers all the packets of a node or point.
  names.busy_flag = names.folder / (node + ".bsy");
  return names;
}

BusyFlag::BusyFlag(BusyFlag&& other) noexcept
    : host_(other.host_),
      path_(std::move(other.path_)),
      left_by_(other.left_by_),
      held_(std::exchange(other.held_, false)) {}

BusyFlag::~BusyFlag() {
  if (held_) host_.Discard(path_);
}

std::string BusyFlag::TakeoverNote() const {
  if (left_by_ == 0) return {};
  return "busy flag " + path_.string() + " was left by process " + std::to_string(left_by_) +
         ", which no longer runs; taken over";
}

std::optional<BusyFlag> BusyFlag::Take(toolkit::HostFiles host, const platform::Clock& clock,
                                       const std::filesystem::path& path,
                                       std::chrono::milliseconds patience, std::string& refusal,
                                       const std::function<void()>& check_stop) {
  // The flag is written under a name of this run's own and renamed into place without
  // replacing anything: a flag of ours always names its process, even after a kill -9, and a
  // half-made one of a killed run is removed here.
  const std::filesystem::path folder = path.parent_path();
  const std::string flag_name = path.filename().string();
  RemoveTemporariesOfDeadRuns(host, folder, flag_name);
  const std::filesystem::path own = TemporaryOfThisRun(folder, flag_name);
  struct RemovedUnlessPlaced {
    toolkit::HostFiles host;
    const std::filesystem::path& own;
    bool placed = false;
    ~RemovedUnlessPlaced() {
      if (!placed) host.Discard(own);
    }
  };
  // Removed on failure only once it is ours: a link found in its place stays.
  std::optional<toolkit::HostFile> made = host.CreateNew(own, kFlag, /*stale_ours=*/true);
  RemovedUnlessPlaced own_flag{host, own};
  made->WriteAt(0, std::to_string(platform::CurrentProcessId()) + "\n");
  made.reset();
  // The flag found in the way is locked while it is judged, so that of two runs that find the
  // same stale flag only one removes it, and never the flag the other made since.
  const platform::OpenOptions judge{
      .access = platform::Access::kRead, .exclusive = true, .no_follow = true};
  std::chrono::milliseconds waited{0};
  int left_by = 0;
  while (true) {
    std::error_code error = host.TryRename(own, path, false);
    if (!error) {
      own_flag.placed = true;
      return BusyFlag(host, path, left_by);
    }
    if (error != std::errc::file_exists) toolkit::RefuseHostOperation("create", path, error, kFlag);
    int holder = 0;
    {
      std::optional<toolkit::HostFile> found = host.TryOpen(path, judge, error, kFlag);
      if (!found && error == std::errc::no_such_file_or_directory) continue;  // just let go
      if (!found && error != std::errc::resource_unavailable_try_again &&
          error != std::errc::operation_would_block) {
        toolkit::RefuseHostOperation("take", path, error, kFlag);
      }
      if (found) holder = HolderIn(*found);
      if (found && holder != 0 && !platform::ProcessRuns(holder)) {
        host.Remove(path, kFlag);
        left_by = holder;
        continue;
      }
    }
    if (waited >= patience) {
      refusal = "busy flag " + path.string() + " is held" +
                (holder != 0 ? " by process " + std::to_string(holder) : std::string()) +
                "; gave up after " + std::to_string(waited.count() / 1000) + "." +
                std::to_string(waited.count() % 1000 / 100) + " s";
      return std::nullopt;
    }
    if (check_stop) check_stop();
    clock.Sleep(kRetryEvery);
    waited += kRetryEvery;
  }
}

}  // namespace fido
