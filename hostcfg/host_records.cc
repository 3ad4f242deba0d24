/*
 * Converts the host's fixed-width records to structures and back, and does the byte arithmetic of
 * net.0 scrambling. Paths are found by slot position in their record. Both environment readers
 * pass their text through one validation before it becomes key bytes. The scrambler's output is
 * undone by the decoding in network_table.cc, so a change to either side must be matched in the
 * other.
 */
#include "hostcfg/host_records.h"

#include <cerrno>
#include <cstdlib>

#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace hostcfg {
namespace {

// Null or empty text gives 0, but text of blanks alone is refused, since trimming leaves no
// digits. "0x1F" is parsed in base 16 as 31, while "010" stays decimal and gives 10.
std::uint8_t KeyValue(const char* variable, const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  std::string value = toolkit::Trim(text);
  int base = 10;
  std::string digits = value;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits = digits.substr(2);
  }
  char* end = nullptr;
  errno = 0;
  long number = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, base);
  // An empty digit string skips strtol and leaves end null, which fails here before digits[0] is
  // looked at. Signs are refused separately because strtol would accept them.
  bool whole = end != nullptr && *end == '\0' && digits[0] != '-' && digits[0] != '+';
  if (errno != 0 || !whole || number < 0 || number > 255) {
    throw toolkit::Fatal(std::string(variable) +
                         " must be a number from 0 to 255, decimal or 0x hex, not \"" + text +
                         "\"");
  }
  return static_cast<std::uint8_t>(number);
}

}  // namespace

HostPaths HostPaths::FromRecord(std::string_view record) {
  HostPaths paths;
  for (std::size_t i = 0; i < kPathCount; ++i) {
    std::string field = toolkit::ReadField(record, i * kPathWidth, kPathWidth);
    paths.path[i] = toolkit::FitToWidth(field, kPathWidth);
  }
  return paths;
}

std::string HostPaths::ToRecord() const {
  std::string record(kSysPathsRecordLength, ' ');
  for (std::size_t i = 0; i < kPathCount; ++i) {
    toolkit::WriteField(record, i * kPathWidth, kPathWidth, path[i]);
  }
  return record;
}

std::string HostSettings::BoardName() const {
  return toolkit::TrimRight(
      toolkit::ReadField(record, main_cfg::kBoardNameOffset, main_cfg::kBoardNameWidth));
}

Net0Keys Net0Keys::FromValues(const char* type_key, const char* name_subtrahend,
                              const char* name_key) {
  Net0Keys keys;
  keys.type_key = KeyValue("KOVA_NET0_TYPE_KEY", type_key);
  keys.name_subtrahend = KeyValue("KOVA_NET0_NAME_SUBTRAHEND", name_subtrahend);
  keys.name_key = KeyValue("KOVA_NET0_NAME_KEY", name_key);
  return keys;
}

Net0Keys Net0Keys::FromEnvironment() {
  return FromValues(std::getenv("KOVA_NET0_TYPE_KEY"), std::getenv("KOVA_NET0_NAME_SUBTRAHEND"),
                    std::getenv("KOVA_NET0_NAME_KEY"));
}

Net0Keys Net0Keys::FromEnvironment(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  auto value = [&](const char* name) { return environment(name).value_or(""); };
  // These strings own the characters behind the c_str() pointers, so they must live until
  // FromValues returns.
  std::string type_key = value("KOVA_NET0_TYPE_KEY");
  std::string subtrahend = value("KOVA_NET0_NAME_SUBTRAHEND");
  std::string name_key = value("KOVA_NET0_NAME_KEY");
  return FromValues(type_key.c_str(), subtrahend.c_str(), name_key.c_str());
}

std::string ScrambleNet0Record(std::int16_t type, std::string_view name, const Net0Keys& keys) {
  std::string record(kNet0RecordLength, '\0');
  auto word = static_cast<std::uint16_t>(type);
  // Only the low byte is scrambled: type 0x0102 with type_key 0x0F is stored as 0x010D.
  word = static_cast<std::uint16_t>((word & 0xFF00) | ((word & 0xFF) ^ keys.type_key));
  toolkit::WriteInt16(record, kNet0TypeOffset, static_cast<std::int16_t>(word));
  std::string plain(name.substr(0, kNetworkNameWidth));
  plain.resize(kNetworkNameWidth, ' ');
  for (std::size_t i = 0; i < kNetworkNameWidth; ++i) {
    // XOR comes before the addition because decoding subtracts first. With name_key 0x10 and
    // name_subtrahend 5, 'A' (0x41) becomes 0x51, then 0x56.
    auto d = static_cast<std::uint8_t>(static_cast<std::uint8_t>(plain[i]) ^ keys.name_key);
    record[kNet0NameOffset + i] =
        static_cast<char>(static_cast<std::uint8_t>(d + keys.name_subtrahend));
  }
  return record;
}

}  // namespace hostcfg
