// kova-line: a small line program over the line toolkit, run on one line of the board: shows
// files to the caller, writes the logs and the callers list, and claims and releases shared
// resources.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "line/local_console.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "toolkit/exit_status.h"

namespace apps {

// What a run takes from outside the board's files.
struct LineOutside {
  line::LocalConsole& console;  // the board's local screen and keyboard
  platform::FileSystem& file_system;
  platform::DosPaths& paths;
  const platform::Clock& clock;
  std::ostream& out;     // --help and --version
  std::ostream& errors;  // fatal messages, refused file operations, usage errors
  platform::DosPaths::Environment environment = platform::DosPaths::ProcessEnvironment();
};

// Runs kova-line with the arguments after the program's name; returns the exit status.
int RunKovaLine(const std::vector<std::string>& arguments, LineOutside& outside);

}  // namespace apps
