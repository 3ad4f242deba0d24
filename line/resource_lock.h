// The lock between lines on a resource that only one line may use at a time, kept in the
// board's control file control.dat (hostcfg/control_dat_format.h): a record per line with a
// field of resource bits. A line claims by setting its own bit first, then looks at every
// other line's record, and withdraws and tries again after a random pause when another line
// holds the same bit. The file is read and written uncached, so every claim reaches the file
// before the next read, and the lines of this toolkit also take an advisory lock on the file
// around each read-modify-write, so that completing the file and claiming are one step
// against every other line.
//
// A claim made by AcquireResource stays until ReleaseResource, whatever becomes of the
// program that made it. A claim made through a ResourceHold lives only as long as its
// program: the holder keeps a lock on the control file that the system drops when the
// program ends, however it ends, and the next line that finds the claim in its way sees it
// as stale, clears it and says so in the board log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hostcfg/control_dat_format.h"
#include "line/board_setup.h"
#include "line/line.h"
#include "platform/file_lock.h"

namespace line {

// The number the control file is opened with.
inline constexpr int kControlChannel = 7;
inline constexpr int kTriesBeforeMessage = 3;
inline constexpr int kMostTries = 24;
inline constexpr std::string_view kResourceBusyMessage =
    "System Resource in use by another user. One moment please!\r\n";
// Beside control.dat: which claims a holder made, one 16-bit word per line (word n + 1 for
// line n) with the bits of that line's claim that a living program holds. The host board
// never reads it; control.dat keeps its layout.
inline constexpr std::string_view kHoldersFile = "control.hld";

// A control record as a new line's record starts out.
std::string BlankControlRecord();

// Opens control.dat for the caller; a file with fewer than LineCount + 1 records is
// rewritten whole with blank records. Every read and write of it goes to the file at once.
OpenedRecords OpenControlFile(Line& line);
// Claims the resources of the mask for this line until ReleaseResource; false when other
// lines held one of them through every try (the line's record then no longer holds the
// mask). Lines that the file has no record for yet get blank records first.
bool AcquireResource(Line& line, std::int16_t mask);
void ReleaseResource(Line& line, std::int16_t mask);

// Claims the resources of the mask as AcquireResource does, for as long as this object and
// the program live: released when it goes, and stale for the other lines once the program
// has ended without releasing.
class ResourceHold {
 public:
  ResourceHold(Line& line, std::int16_t mask);
  ~ResourceHold();
  ResourceHold(const ResourceHold&) = delete;
  ResourceHold& operator=(const ResourceHold&) = delete;

  // False when other lines kept the resources through every try.
  bool held() const { return held_; }
  void Release();

 private:
  Line& line_;
  std::int16_t mask_;
  platform::ByteLock alive_;
  bool held_ = false;
};

}  // namespace line
