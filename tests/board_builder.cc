/*
 * Turns plain test values into the binary and text files of a board and writes them below one root
 * directory. The constructor creates the folders, the default paths and a main.cfg, so the later
 * calls find their directories in place and can be chained. Most calls replace a whole file, so
 * the last one wins; paths and database records are instead gathered in members, and the complete
 * file is written again on each change. Environment then maps drive C to the root, which makes the
 * DOS paths in these files lead back to them.
 */
#include "tests/board_builder.h"

#include "hostcfg/channels_cfg_format.h"
#include "hostcfg/database_cfg_format.h"
#include "hostcfg/main_cfg_format.h"
#include "report/stages.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace testing_support {

std::string CrLf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

std::string MainSettings::ToRecord() const {
  namespace layout = hostcfg::main_cfg;
  std::string record(layout::kRecordLength, '\0');
  toolkit::WriteField(record, layout::kBoardNameOffset, layout::kBoardNameWidth, BoardName);
  toolkit::WriteInt32(record, layout::kLowSpeedOffset, low_speed);
  toolkit::WriteInt16(record, layout::kOffHookFlagOffset, OffHookFlag);
  toolkit::WriteField(record, layout::kText161Offset, layout::kText161Width, text_161);
  toolkit::WriteInt16(record, layout::kPortDriverTypeOffset, PortDriverType);
  toolkit::WriteInt16(record, layout::kLineCountOffset, LineCount);
  toolkit::WriteField(record, layout::kText302Offset, layout::kText302Width, text_302);
  toolkit::WriteInt16(record, layout::kMultitaskerFlagOffset, MultitaskerFlag);
  return record;
}

std::string ChannelSettings::ToRecord() const {
  namespace layout = hostcfg::channels_cfg;
  std::string record(layout::kRecordLength, '\0');
  toolkit::WriteInt32(record, layout::kLockedSpeedOffset, locked_speed);
  toolkit::WriteInt16(record, layout::kFlowControlOffset, flow_control);
  toolkit::WriteInt16(record, layout::kPortNumberOffset, port_number);
  // The cast keeps the 16 bits of a base above 32767: 0xE000 is stored as -8192, which has the
  // same two bytes.
  toolkit::WriteInt16(record, layout::kPortBaseOffset, static_cast<std::int16_t>(port_base));
  toolkit::WriteInt16(record, layout::kIrqOffset, irq);
  return record;
}

// `main_` is built from the member `root_`, which is declared first and so already holds the path
// moved out of the parameter.
BoardBuilder::BoardBuilder(std::filesystem::path root)
    : root_(std::move(root)), main_(root_ / "KOVA") {
  for (const char* folder : {"NET/ONE", "CTRL", "AREAS"}) {
    std::filesystem::create_directories(main_ / folder);
  }
  // All paths are blanked before the first Path call, because each call writes the complete
  // record; numbers not set below stay blank.
  for (auto& path : paths_.path) path = std::string(hostcfg::kPathWidth, ' ');
  Path(1, "C:\\KOVA");
  Path(3, "C:\\KOVA\\NET");
  Path(4, "C:\\KOVA\\NET\\ONE");
  Path(6, "C:\\KOVA\\CTRL");
  Path(8, "C:\\KOVA\\AREAS");
  BoardName("Test Board");
}

void BoardBuilder::WritePaths() { WriteFile(main_ / "syspaths.cfg", paths_.ToRecord()); }

BoardBuilder& BoardBuilder::Path(int number, const std::string& dos_path) {
  std::string field = dos_path;
  // Path numbers count from 1, so path 4 is element 3; a number of 0 would index far outside the
  // array.
  paths_.path[static_cast<std::size_t>(number - 1)] =
      toolkit::FitToWidth(field, hostcfg::kPathWidth);
  WritePaths();
  return *this;
}

// Fills the rest of the record with blanks, unlike Settings, which uses NUL. A 16-bit field left
// unset here therefore reads as 0x2020, or 8224, not zero.
BoardBuilder& BoardBuilder::BoardName(const std::string& name) {
  std::string record(hostcfg::main_cfg::kRecordLength, ' ');
  toolkit::WriteField(record, hostcfg::main_cfg::kBoardNameOffset,
                      hostcfg::main_cfg::kBoardNameWidth, name);
  WriteFile(main_ / "main.cfg", record);
  return *this;
}

BoardBuilder& BoardBuilder::Settings(const MainSettings& settings) {
  WriteFile(main_ / "main.cfg", settings.ToRecord());
  return *this;
}

BoardBuilder& BoardBuilder::Channels(const std::vector<ChannelSettings>& lines) {
  std::string bytes;
  for (const ChannelSettings& channel : lines) bytes += channel.ToRecord();
  WriteFile(main_ / "channels.cfg", bytes);
  return *this;
}

BoardBuilder& BoardBuilder::Networks(
    const std::vector<std::pair<std::int16_t, std::string>>& networks,
    const hostcfg::Net0Keys& keys) {
  std::string bytes;
  for (const auto& [type, name] : networks) bytes += hostcfg::ScrambleNet0Record(type, name, keys);
  WriteFile(main_ / "NET" / "net.0", bytes);
  return *this;
}

BoardBuilder& BoardBuilder::NetFile(int network, const std::string& text) {
  WriteFile(main_ / "NET" / ("net." + std::to_string(network)), text);
  return *this;
}

BoardBuilder& BoardBuilder::Subslist(const std::string& text) {
  WriteFile(NetworkFolder() / "subslist.net", text);
  return *this;
}

BoardBuilder& BoardBuilder::SubscriptionFile(std::int16_t node,
                                             const std::vector<std::uint16_t>& words) {
  std::string bytes;
  for (std::uint16_t word : words) {
    // Low byte first: the word 300 (0x012C) is written as 2C 01.
    bytes.push_back(static_cast<char>(word & 0xFF));
    bytes.push_back(static_cast<char>(word >> 8));
  }
  WriteFile(NetworkFolder() / report::SubscriptionFileName(node), bytes);
  return *this;
}

BoardBuilder& BoardBuilder::Area(const std::string& base, const std::string& net_text) {
  namespace layout = hostcfg::database_cfg;
  std::string record(layout::kRecordLength, '\0');
  toolkit::WriteField(record, layout::kBaseNameOffset, layout::kBaseNameWidth, base);
  // Records pile up in call order, and naming a base twice gives it two records.
  database_ += record;
  WriteFile(main_ / "database.cfg", database_);
  if (!net_text.empty()) WriteFile(main_ / "AREAS" / (base + ".NET"), net_text);
  return *this;
}

// The list yields the four entries 10, 11, 12 and 20, as the heading "Subs" gives none. Client 5
// takes 10 and 20, client 6 takes 11, and nobody takes 12.
BoardBuilder& BoardBuilder::SmallNetwork() {
  return Networks({{1, "KovaNet"}, {4, "FidoNet"}})
      .NetFile(1, CrLf({"node=3", "netdir=C:\\KOVA\\NET\\ONE", "client=5", "client=6"}))
      .Subslist(CrLf({"Subs", "10-12              Ten To Twelve", "20                 Twenty"}))
      .SubscriptionFile(5, {10, 20})
      .SubscriptionFile(6, {11})
      .Area("TEN", CrLf({"1=10"}));
}

BoardBuilder& BoardBuilder::File(const std::string& relative, const std::string& bytes) {
  WriteFile(main_ / relative, bytes);
  return *this;
}

platform::DosPaths::Environment BoardBuilder::Environment(
    std::vector<std::pair<std::string, std::string>> more) const {
  // Added last, and the lookup returns the first match, so a KOVA_DRIVE_C passed by the caller
  // wins over the root.
  more.emplace_back("KOVA_DRIVE_C", root_.string());
  // The lambda holds its own copy of the list and stays usable after the builder is gone.
  return [more](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : more) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
}

}  // namespace testing_support
