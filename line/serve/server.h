// kova-line serve: the board's front door. Answers telnet and SSH callers on the ports given,
// gives every caller the lowest free line of the board and runs the line program for them
// (see call.h), refuses what is beyond its limits, and on SIGTERM or SIGINT stops answering,
// lets the calls go on for the grace time, then hangs them up and ends their programs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "line/local_console.h"
#include "line/serve/serve_options.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "toolkit/files.h"

namespace line::serve {

struct ServerOutside {
  toolkit::Files& files;
  platform::DosPaths& paths;
  platform::FileSystem& file_system;
  LocalConsole& console;
  const platform::Clock& clock;
  std::ostream& out;     // where it listens, once it does
  std::ostream& errors;  // the operator's notes: refusals, busy lines, programs that failed
};

// Runs until stopped. Throws toolkit::Fatal when the board or the options cannot be served
// (the message says why) and toolkit::FileError for a board file it cannot read.
void RunServer(const ServeOptions& options, ServerOutside& outside);

}  // namespace line::serve
