// Builds a KOVA board in a directory for tests: the main directory is <root>/KOVA and stands
// for C:\KOVA, so drive C: is <root> (KOVA_DRIVE_C). Every call writes its files at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hostcfg/host_records.h"
#include "platform/dos_path.h"

namespace testing_support {

// Text lines, each ended by CR LF.
std::string CrLf(std::initializer_list<std::string> lines);

// The main.cfg fields that the programs read; every other byte of the record is NUL, so what
// a test leaves unset reads as zero. The fields the toolkits name keep their names.
struct MainSettings {
  std::string BoardName = "Test Board";
  std::int32_t low_speed = 0;  // raised to 90 by the set-up when below
  std::int16_t OffHookFlag = 0;
  std::string text_161{};
  std::int16_t PortDriverType = 0;
  std::int16_t LineCount = 4;
  std::string text_302{};
  std::int16_t MultitaskerFlag = 0;

  std::string ToRecord() const;
};

// A line's channels.cfg record, COM1 at 38400 bit/s unless set; every other byte is NUL.
struct ChannelSettings {
  std::int32_t locked_speed = 38400;
  std::int16_t flow_control = 0;  // 0 off, 1 on, 2 slow
  std::int16_t port_number = 1;
  std::uint16_t port_base = 0x3F8;
  std::int16_t irq = 4;

  std::string ToRecord() const;
};

class BoardBuilder {
 public:
  // Default paths: 1 C:\KOVA, 3 C:\KOVA\NET, 4 C:\KOVA\NET\ONE, 6 C:\KOVA\CTRL,
  // 8 C:\KOVA\AREAS; folders NET, NET/ONE, CTRL and AREAS exist.
  explicit BoardBuilder(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& main() const { return main_; }
  // The host directory of the network's own folder (NET/ONE by default).
  std::filesystem::path NetworkFolder() const { return main_ / "NET" / "ONE"; }

  BoardBuilder& Path(int number, const std::string& dos_path);
  BoardBuilder& BoardName(const std::string& name);
  // main.cfg from the fields.
  BoardBuilder& Settings(const MainSettings& settings);
  // channels.cfg with one record per line, the first for line 1.
  BoardBuilder& Channels(const std::vector<ChannelSettings>& lines);
  // net.0 from plain (type, name) pairs, scrambled with the keys.
  BoardBuilder& Networks(const std::vector<std::pair<std::int16_t, std::string>>& networks,
                         const hostcfg::Net0Keys& keys = {});
  BoardBuilder& NetFile(int network, const std::string& text);
  BoardBuilder& Subslist(const std::string& text);
  BoardBuilder& SubscriptionFile(std::int16_t node, const std::vector<std::uint16_t>& words);
  // A database.cfg record for the base, and <base>.NET in AREAS when `net_text` is given.
  BoardBuilder& Area(const std::string& base, const std::string& net_text);
  // A small sound board: networks 1 and 2 (a Fido network), own node 3 with clients 5 and 6
  // on network 1, a short list with a range, and one area.
  BoardBuilder& SmallNetwork();
  // Any file, by its path below the main directory.
  BoardBuilder& File(const std::string& relative, const std::string& bytes);

  // KOVA_DRIVE_C = root, plus the given variables.
  platform::DosPaths::Environment Environment(
      std::vector<std::pair<std::string, std::string>> more = {}) const;

 private:
  void WritePaths();
  std::filesystem::path root_, main_;
  hostcfg::HostPaths paths_;
  std::string database_;
};

}  // namespace testing_support
