/*
 * Turns an address and a flavour into the file names of a mailer's outbound, and guards a node's
 * files with a flag file. The parsers move a shared position through the text and refuse it when
 * anything is left over; the names are then built without looking at the disk. The flag works
 * because creating it fails when it exists: whoever creates it holds the node until the owning
 * object is destroyed, and others retry or give up.
 */
#include "fido/outbound.h"

#include <cstdio>
#include <utility>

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

// The process number at the start of a flag's text, as mailers write it; 0 when none.
int HolderOf(platform::FileSystem& file_system, const std::filesystem::path& path) {
  // The result is 0 for a flag that is empty, cannot be read or does not start with a number, and
  // for one removed since Take found it.
  std::error_code error;
  auto file = file_system.Open(path, {}, error);
  if (!file) return 0;
  char bytes[16] = {};
  std::size_t got = 0;
  if (file->ReadAt(0, bytes, got)) return 0;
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

// Clearing the source's pointer takes away its duty to remove the flag, so only the new owner
// does.
BusyFlag::BusyFlag(BusyFlag&& other) noexcept
    : file_system_(std::exchange(other.file_system_, nullptr)), path_(std::move(other.path_)) {}

BusyFlag::~BusyFlag() {
  if (file_system_ != nullptr) file_system_->Remove(path_);
}

std::optional<BusyFlag> BusyFlag::Take(platform::FileSystem& file_system,
                                       const std::filesystem::path& path,
                                       std::chrono::milliseconds patience, std::string& refusal) {
  // With must_be_new, testing for the flag and creating it are one step, so two programs cannot
  // both succeed.
  platform::OpenOptions options{
      .access = platform::Access::kWrite, .create = true, .must_be_new = true};
  // Adds up the pauses, not clock time: a patience of 300 ms gives four tries, at 0, 100, 200 and
  // 300.
  std::chrono::milliseconds waited{0};
  while (true) {
    std::error_code error;
    std::unique_ptr<platform::File> file = file_system.Open(path, options, error);
    if (file) {
      // Owns the file before the number is written, so a failed write removes the flag as the
      // exception leaves.
      BusyFlag flag(file_system, path);
      std::string text = std::to_string(platform::CurrentProcessId()) + "\n";
      if (std::error_code written = file->WriteAt(0, text)) {
        throw toolkit::FileError("cannot write busy flag " + path.string() + ": " +
                                 written.message());
      }
      return flag;
    }
    if (error != std::errc::file_exists) {
      throw toolkit::FileError("cannot create busy flag " + path.string() + ": " + error.message());
    }
    int holder = HolderOf(file_system, path);
    // A flag without a number may have been created a moment ago and not yet written, so it counts
    // as held.
    if (holder != 0 && !platform::ProcessRuns(holder)) {
      refusal = "busy flag " + path.string() + " was left by process " + std::to_string(holder) +
                ", which no longer runs; remove it once no mailer works on that node";
      return std::nullopt;
    }
    if (waited >= patience) {
      refusal = "busy flag " + path.string() + " is held" +
                (holder != 0 ? " by process " + std::to_string(holder) : std::string()) +
                "; gave up after " + std::to_string(waited.count() / 1000) + "." +
                std::to_string(waited.count() % 1000 / 100) + " s";
      return std::nullopt;
    }
    platform::Pause(kRetryEvery);
    waited += kRetryEvery;
  }
}

}  // namespace fido
