// The exit statuses of every program of the family, defined here once. Scripts and cron jobs
// test them, so a number keeps its meaning in every program that uses it.
#pragma once

#include "platform/process.h"

namespace toolkit {

inline constexpr int kExitDone = 0;       // the work is done
inline constexpr int kExitFatal = 1;      // a board or settings fault; its message says which
inline constexpr int kExitFileError = 2;  // the file system refused an operation on a named file
// Statuses of single commands; each program's --help names those it uses.
inline constexpr int kExitGaveUp = 3;    // kova-line acquire: other lines kept the resource
inline constexpr int kExitNotFound = 4;  // kova-fido lookups: the nodelist or route table has none
// A busy flag (another mailer holds the node's outbound), or another report run holds the
// network beyond quorl's --wait.
inline constexpr int kExitBusy = 5;
inline constexpr int kExitHungUp = 6;    // kova-line show: the caller hung up before the end
inline constexpr int kExitUsage = 64;    // the command line is wrong (sysexits' EX_USAGE)
// A run stopped by a signal ends as a shell reports it: 128 plus the signal's number, 130 for
// Ctrl-C.
inline constexpr int kExitSignalBase = platform::kExitSignalBase;

}  // namespace toolkit
