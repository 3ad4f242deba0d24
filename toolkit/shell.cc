/*
 * Passes the whole command as one argument, so /bin/sh parses it.
 */
#include "toolkit/shell.h"

#include <string>

#include "platform/process.h"

namespace toolkit {

int RunThroughShell(std::string_view command) {
  return platform::RunTiedProgram({"/bin/sh", "-c", std::string(command)});
}

}  // namespace toolkit
