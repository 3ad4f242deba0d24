// kova-line who: each line of the board, free or who is on it, from the lines' locks and the
// records their holders keep beside them (line/line_lock.h).
#pragma once

#include <string>
#include <vector>

#include "apps/kova_line_run.h"

namespace apps {

// Runs `kova-line who` with the words after "who"; returns the exit status.
int RunKovaLineWho(const std::vector<std::string>& words, LineOutside& outside);

}  // namespace apps
