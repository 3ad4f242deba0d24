// kova-fido: the operator's and scripts' front end of the Fido toolkit.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "toolkit/exit_status.h"

namespace apps {

// Exit statuses: the family's one table.
using toolkit::kExitBusy;
using toolkit::kExitDone;
using toolkit::kExitFatal;
using toolkit::kExitFileError;
using toolkit::kExitNotFound;
using toolkit::kExitUsage;

// What a run takes from outside the board's files.
struct FidoOutside {
  platform::Terminal& status;  // the toolkit's status lines (not used with --quiet)
  platform::FileSystem& file_system;
  platform::DosPaths& paths;
  const platform::Clock& clock;
  std::ostream& out;     // results: paths written, numbers, routes, addresses; --help
  std::ostream& errors;  // fatal messages, refused file operations, usage errors
  platform::DosPaths::Environment environment = platform::DosPaths::ProcessEnvironment();
  // The signals that ask the run to stop; none in tests that run it in-process.
  const platform::StopSignals* stop_signals = nullptr;
};

// Runs kova-fido with the arguments after the program's name; returns the exit status.
int RunKovaFido(const std::vector<std::string>& arguments, FidoOutside& outside);

}  // namespace apps
