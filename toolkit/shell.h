// The command interpreter: a command text run through /bin/sh -c.
#pragma once

#include <string_view>

namespace toolkit {

// Runs the command and waits for it, tied to this program as platform::RunTiedProgram runs
// one; returns its exit status as that does.
int RunThroughShell(std::string_view command);

}  // namespace toolkit
