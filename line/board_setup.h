// The toolkit's set-up from the host board's files (main.cfg, syspaths.cfg, NET.1) and the
// openers of the host's data files, each handed open to the caller.
#pragma once

#include <cstdint>
#include <string_view>

#include "line/line.h"

namespace line {

// The numbers the openers' files are opened with.
inline constexpr int kDatChannel = 2;
inline constexpr int kQscChannel = 3;
inline constexpr int kMainConfigChannel = 6;
inline constexpr int kAreaConfigChannel = 8;
inline constexpr int kUserFileChannel = 9;
inline constexpr int kBinChannel = 11;

inline constexpr std::int64_t kUserRecordLength = 1048;
inline constexpr std::int64_t kQscRecordLength = 4;

// Reads main.cfg into HostSettings (corrected in memory only), copies the two texts and the
// port driver type, and puts the colour table in place.
void LoadBoardSettings(Line& line);
// Reads syspaths.cfg into HostPaths and the path texts, then the systemid= and netdir= lines
// of NET.1, and seeds the random source from the command line tail.
void LoadSystemPaths(Line& line);

// A file of records opened for the caller, and the number of whole records it held.
struct OpenedRecords {
  toolkit::BoardFile file;
  std::int16_t records = 0;
};

// Each opens its file shared, creating an absent one.
OpenedRecords OpenMainConfig(Line& line);
OpenedRecords OpenAreaConfig(Line& line);
OpenedRecords OpenUserFile(Line& line);
OpenedRecords OpenDatFile(Line& line);
// Makes the file hold at least QscEntryCount entries; the count is the one before that.
OpenedRecords OpenQscFile(Line& line);
// Its length in bytes is the file's Length().
toolkit::BoardFile OpenBinFile(Line& line);

// Deletes the file if it is there; an absent file or a missing directory is no error.
void DeleteFile(Line& line, std::string_view name);

// The length of a file by its DOS name: 0 when it is absent (or cannot be measured), -1 when
// its directory does not exist.
std::int64_t FileLength(toolkit::Files& files, std::string_view name);

// The fixed colour table, entries 1 to 35.
const std::array<ColourEntry, kColourCount + 1>& StandardColourTable();

}  // namespace line
