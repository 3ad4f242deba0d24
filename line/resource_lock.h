// The lock between lines on a resource that only one line may use at a time, kept in the
// board's control file control.dat (hostcfg/control_dat_format.h): a record per line with a
// field of resource bits. A line claims by setting its own bit first, then looks at
// every other line's record, and withdraws and tries again after a random pause when another
// line holds the same bit. The file is read and written uncached, so every claim reaches the
// file before the next read and the lock holds between processes.
#pragma once

#include <cstdint>
#include <string>

#include "hostcfg/control_dat_format.h"
#include "line/line.h"

namespace line {

inline constexpr int kControlChannel = 7;
inline constexpr int kTriesBeforeMessage = 3;
inline constexpr int kMostTries = 24;
inline constexpr std::string_view kResourceBusyMessage =
    "System Resource in use by another user. One moment please!\r\n";

// A control record as a new line's record starts out.
std::string BlankControlRecord();

// Opens control.dat on channel 7 and leaves it open; a file with fewer than LineCount + 1
// records is rewritten whole with blank records. Gives the number of records.
std::int16_t OpenControlFile(Line& line);
// Claims the resources of the mask for this line; false when other lines held one of them
// through every try (the line's record then no longer holds the mask). Lines that the file
// has no record for yet get blank records first.
bool AcquireResource(Line& line, std::int16_t mask);
void ReleaseResource(Line& line, std::int16_t mask);

}  // namespace line
