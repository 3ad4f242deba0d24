// Byte layouts of the host board's configuration records and the network table built from
// them. Records are read and written field by field, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hostcfg/main_cfg_format.h"

namespace hostcfg {

// syspaths.cfg: one record of nine 40-byte path fields.
inline constexpr std::size_t kSysPathsRecordLength = 360;
inline constexpr std::size_t kPathWidth = 40;
inline constexpr std::size_t kPathCount = 9;
// net.0: 16-byte records of a scrambled type word, an unread word and a 12-byte name.
inline constexpr std::size_t kNet0RecordLength = 16;
inline constexpr std::size_t kNet0TypeOffset = 0;
inline constexpr std::size_t kNet0NameOffset = 4;
inline constexpr std::size_t kNetworkNameWidth = 12;
inline constexpr std::size_t kFirstLineValueWidth = 80;

// The nine paths of syspaths.cfg, each kept as its 40-byte field (trailing blanks included).
struct HostPaths {
  std::array<std::string, kPathCount> path;  // path[0] is path 1

  static HostPaths FromRecord(std::string_view record);
  std::string ToRecord() const;

  std::string& MainDirectory() { return path[0]; }
  std::string& NetworkFilesDirectory() { return path[2]; }
  std::string& NetworkDirectory() { return path[3]; }
  std::string& AreaFilesDirectory() { return path[7]; }
  const std::string& MainDirectory() const { return path[0]; }
  const std::string& NetworkFilesDirectory() const { return path[2]; }
  const std::string& NetworkDirectory() const { return path[3]; }
  const std::string& AreaFilesDirectory() const { return path[7]; }
};

// main.cfg kept whole; the toolkits read their fields by offset.
struct HostSettings {
  std::string record = std::string(main_cfg::kRecordLength, ' ');
  std::string BoardName() const;
};

struct NetworkEntry {
  std::string FirstLineValue = std::string(kFirstLineValueWidth, ' ');
  std::int16_t NetworkType = 0;
  std::string NetworkName = std::string(kNetworkNameWidth, ' ');
};

// The one-byte constants that unscramble net.0, as the host's writer of net.0 uses them.
struct Net0Keys {
  std::uint8_t type_key = 0;
  std::uint8_t name_subtrahend = 0;
  std::uint8_t name_key = 0;
  // From KOVA_NET0_TYPE_KEY, KOVA_NET0_NAME_SUBTRAHEND and KOVA_NET0_NAME_KEY (decimal or
  // 0x hex, 0 to 255; unset means 0). A bad value throws toolkit::Fatal naming the variable.
  static Net0Keys FromEnvironment();
  static Net0Keys FromEnvironment(
      const std::function<std::optional<std::string>(const std::string&)>& environment);
  static Net0Keys FromValues(const char* type_key, const char* name_subtrahend,
                             const char* name_key);
};

// Scrambles a plain net.0 record the way the host's writer does; tests and tools use it.
std::string ScrambleNet0Record(std::int16_t type, std::string_view name, const Net0Keys& keys);

// The host configuration of a run: filled once at the start, then read by every stage.
struct Host {
  std::int16_t NetworkId = 0;
  HostPaths Paths;
  HostSettings Settings;
  // Elements 0 to NetworkCount; element k for network k, element 0 always blank.
  std::vector<NetworkEntry> NetworkTable = std::vector<NetworkEntry>(1);
  int NetworkCount() const { return static_cast<int>(NetworkTable.size()) - 1; }
};

}  // namespace hostcfg
