// The report program's main routine: one run from the banner to the report, in fixed order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "hostcfg/host_records.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "toolkit/exit_status.h"

namespace report {

// What a run takes from outside the board's files.
struct Outside {
  platform::Terminal& terminal;
  platform::FileSystem& file_system;
  platform::DosPaths& paths;
  const platform::Clock& clock;
  std::ostream& out;     // --help, --version and the closing summary
  std::ostream& errors;  // fatal messages, refused file operations, usage errors
  platform::DosPaths::Environment environment = platform::DosPaths::ProcessEnvironment();
  // Ctrl-C, kill and a closed terminal stop the run at its next progress line; none in tests
  // that run it in-process.
  const platform::StopSignals* stop_signals = nullptr;
};

// Runs quorl with the arguments after the program's name; returns the exit status
// (toolkit/exit_status.h).
int RunQuorl(const std::vector<std::string>& arguments, Outside& outside);

}  // namespace report
