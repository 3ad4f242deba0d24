#include "line/board_setup.h"

#include <algorithm>
#include <limits>

#include "hostcfg/database_cfg_format.h"
#include "hostcfg/host_message_format.h"
#include "hostcfg/main_cfg_format.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

using toolkit::LeftPart;
using toolkit::LowerCase;
using toolkit::MidPart;
using toolkit::TrimRight;
namespace main_cfg = hostcfg::main_cfg;

namespace {

constexpr int kSetupChannel = 1;  // syspaths.cfg and NET.1, each for the moment it is read

constexpr std::int32_t kLowestLowSpeed = 90;
constexpr std::int16_t kDefaultLineCount = 4;
constexpr std::int16_t kMostLines = 64;

// Record counts are 16-bit values; a file too long for one gives the largest.
std::int16_t WholeRecords(std::int64_t length, std::int64_t record_length) {
  // The division drops a partial last record. Without the limit, a count of 40000 would turn into
  // -25536 in the cast; it gives 32767 instead.
  return static_cast<std::int16_t>(
      std::min<std::int64_t>(length / record_length, std::numeric_limits<std::int16_t>::max()));
}

OpenedRecords OpenRecords(Line& line, const std::string& name, int channel,
                          std::int64_t record_length) {
  OpenedRecords opened{line.files.OpenDirect(
      name, toolkit::FileMode::kRandom, toolkit::FileAccess::kReadWrite, channel, record_length)};
  opened.records = WholeRecords(opened.file.Length(), record_length);
  return opened;
}

std::string BaseFile(const Line& line, std::string_view extension) {
  return line.board.directories.area_files + "\\" + line.CurrentBase + std::string(extension);
}

// Paths 1 to 7 end in "\\"; path 8 gets one only before a base's file name.
BoardDirectories DirectoryTexts(const hostcfg::HostPaths& paths) {
  auto text = [&paths](std::size_t number) { return TrimRight(paths.path[number - 1]) + "\\"; };
  return {.main = text(1),
          .path_2 = text(2),
          .network_files = text(3),
          .network = text(4),
          .path_5 = text(5),
          .control = text(6),
          .path_7 = text(7),
          .area_files = TrimRight(paths.AreaFilesDirectory())};
}

}  // namespace

const std::array<ColourEntry, kColourCount + 1>& StandardColourTable() {
  static const std::array<ColourEntry, kColourCount + 1> table = {{
      {0, 0, 0},  // index 0 resets and has no entry
      {1, 6, 0}, {1, 3, 0}, {0, 5, 0}, {1, 7, 4}, {1, 2, 0}, {1, 1, 0}, {1, 4, 0},
      {0, 3, 0}, {0, 6, 0}, {0, 2, 0}, {1, 5, 0}, {1, 7, 1}, {1, 3, 1}, {1, 6, 1},
      {0, 7, 1}, {1, 4, 2}, {1, 1, 3}, {1, 4, 3}, {1, 3, 4}, {1, 6, 4}, {0, 7, 4},
      {1, 7, 5}, {0, 0, 6}, {0, 0, 7}, {0, 1, 7}, {0, 4, 7}, {1, 7, 7}, {1, 1, 7},
      {1, 4, 7}, {1, 7, 0}, {0, 0, 1}, {0, 0, 4}, {0, 0, 5}, {1, 7, 2}, {1, 7, 6},
  }};
  return table;
}

void LoadBoardSettings(Line& line) {
  toolkit::BoardFile main_config = OpenMainConfig(line).file;
  std::int64_t length = main_config.Length();
  std::string record = main_config.GetRecord(1);
  main_config.Close();
  // What a short main.cfg does not hold reads as zeros: no flags set, the built-in driver.
  if (length < std::int64_t(record.size())) {
    std::fill(record.begin() + std::max<std::int64_t>(length, 0), record.end(), '\0');
  }
  Board& board = line.board;
  board.HostSettings.record = record;

  board.main_cfg_text_302 =
      TrimRight(toolkit::ReadField(record, main_cfg::kText302Offset, main_cfg::kText302Width));
  board.main_cfg_text_161 =
      TrimRight(toolkit::ReadField(record, main_cfg::kText161Offset, main_cfg::kText161Width));
  board.PortDriverType = toolkit::ReadInt16(record, main_cfg::kPortDriverTypeOffset);
  std::int16_t lines = toolkit::ReadInt16(record, main_cfg::kLineCountOffset);
  if (lines < 1 || lines > kMostLines) {
    toolkit::WriteInt16(board.HostSettings.record, main_cfg::kLineCountOffset, kDefaultLineCount);
  }
  if (toolkit::ReadInt32(record, main_cfg::kLowSpeedOffset) < kLowestLowSpeed) {
    toolkit::WriteInt32(board.HostSettings.record, main_cfg::kLowSpeedOffset, kLowestLowSpeed);
  }
  board.ColourTable = StandardColourTable();
}

void LoadSystemPaths(Line& line) {
  toolkit::Files& files = line.files;
  Board& board = line.board;
  toolkit::BoardFile paths =
      files.OpenDirect("syspaths.cfg", toolkit::FileMode::kRandom, toolkit::FileAccess::kRead,
                       kSetupChannel, std::int64_t(hostcfg::kSysPathsRecordLength));
  if (paths.Length() != 0) {
    board.HostPaths = hostcfg::HostPaths::FromRecord(paths.GetRecord(1));
    board.directories = DirectoryTexts(board.HostPaths);
    // Paths on the main directory's drive map without a KOVA_DRIVE_ setting.
    files.Paths().SetMainDirectory(TrimRight(board.HostPaths.MainDirectory()));
  }
  paths.Close();

  std::string net1 = board.directories.network_files + "NET.1";
  if (FileLength(files, net1) > 0) {
    toolkit::BoardFile network = files.OpenDirect(net1, toolkit::FileMode::kInput,
                                                  toolkit::FileAccess::kRead, kSetupChannel);
    while (!network.AtEnd()) {
      std::string text = network.ReadLine();
      if (LowerCase(LeftPart(text, 9)) == "systemid=") {
        board.SystemId = toolkit::ToLong(toolkit::NumberFromText(MidPart(text, 10)));
      }
      if (LowerCase(LeftPart(text, 7)) == "netdir=") {
        board.directories.network = TrimRight(MidPart(text, 8)) + "\\";
      }
    }
    network.Close();
  }

  double n = toolkit::NumberFromText(LeftPart(line.command_tail, 4));
  SeedRandom(line, toolkit::ToLong(7 * n + 7));
}

OpenedRecords OpenMainConfig(Line& line) {
  return OpenRecords(line, "MAIN.CFG", kMainConfigChannel, std::int64_t(main_cfg::kRecordLength));
}

OpenedRecords OpenAreaConfig(Line& line) {
  return OpenRecords(line, "database.cfg", kAreaConfigChannel,
                     std::int64_t(hostcfg::database_cfg::kRecordLength));
}

OpenedRecords OpenUserFile(Line& line) {
  return OpenRecords(line, line.board.directories.network_files + "userfile.dat", kUserFileChannel,
                     kUserRecordLength);
}

OpenedRecords OpenDatFile(Line& line) {
  return OpenRecords(line, BaseFile(line, ".DAT"), kDatChannel,
                     std::int64_t(hostcfg::host_message::kRecordLength));
}

OpenedRecords OpenQscFile(Line& line) {
  OpenedRecords opened = OpenRecords(line, BaseFile(line, ".QSC"), kQscChannel, kQscRecordLength);
  std::int64_t count = opened.file.Length() / kQscRecordLength;
  const std::string zero(static_cast<std::size_t>(kQscRecordLength), '\0');
  for (std::int64_t number = count + 1; number <= line.QscEntryCount; ++number) {
    opened.file.PutRecord(number, zero);
  }
  opened.file.Flush();
  opened.records = WholeRecords(count * kQscRecordLength, kQscRecordLength);
  return opened;
}

toolkit::BoardFile OpenBinFile(Line& line) {
  return line.files.OpenDirect(BaseFile(line, ".BIN"), toolkit::FileMode::kBinary,
                               toolkit::FileAccess::kReadWrite, kBinChannel);
}

void DeleteFile(Line& line, std::string_view name) {
  toolkit::Files& files = line.files;
  std::int64_t length = FileLength(files, name);
  if (length < 0) return;
  if (length == 0) {
    // Absent or empty: made for the moment, so that the deletion below cannot fail.
    files
        .OpenDirect(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kReadWrite,
                    files.LowestFreeChannel())
        .Close();
  }
  files.Delete(name);
}

std::int64_t FileLength(toolkit::Files& files, std::string_view name) {
  platform::DosPaths::Mapped mapped = files.Paths().ToHost(name);
  if (mapped.error) {
    throw toolkit::FileError::Refused("measure", std::string(name), "", mapped.error.message());
  }
  if (!mapped.folders_found) return -1;
  std::error_code error;
  if (!mapped.found) {
    // The open answers a folder with is_a_directory; a file on the way is no folder.
    std::filesystem::path folder = mapped.path.parent_path();
    if (folder.empty()) return 0;
    files.Host().TryOpen(folder, {.access = platform::Access::kRead}, error);
    return error == std::errc::is_a_directory ? 0 : -1;
  }
  // Only a regular file has a length here; the open refuses anything else without waiting.
  std::optional<toolkit::HostFile> file =
      files.Host().TryOpen(mapped.path, {.access = platform::Access::kRead}, error);
  if (!file) return error == std::errc::not_a_directory ? -1 : 0;
  std::int64_t length = 0;
  return file->Platform().Size(length) ? 0 : length;
}

}  // namespace line
