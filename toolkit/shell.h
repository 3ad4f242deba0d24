// The command interpreter: a command text run through /bin/sh -c.
#pragma once

#include <string_view>

namespace toolkit {

// Runs the command and waits for it; returns its exit status (128 and the signal's number when
// a signal ended it, 127 when the shell could not be started).
int RunThroughShell(std::string_view command);

}  // namespace toolkit
