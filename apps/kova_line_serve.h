// kova-line serve: the board's front door for telnet and SSH callers.
#pragma once

#include <string>
#include <vector>

#include "apps/kova_line_run.h"

namespace apps {

// Runs `kova-line serve` with the words after "serve"; returns the exit status.
int RunKovaLineServe(const std::vector<std::string>& words, LineOutside& outside);

}  // namespace apps
