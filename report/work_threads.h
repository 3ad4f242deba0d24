// How many threads a run gives to work of its own.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/process.h"

namespace report {

// One core stays with the run's reading and writing, and four threads keep up with it: none
// on one core, where a thread would only take turns with the run's, one on two. The cores are
// those the process may run on (taskset, a container's CPU set), not the machine's.
inline std::size_t WorkThreads() {
  std::size_t cores = platform::UsableCores();
  return std::min<std::size_t>(cores - 1, 4);
}

// Whether a scan's files are opened ahead by a thread of their own: on three cores or more,
// beside the scan's and the marks' threads; on fewer it would only take turns with them.
inline bool OpensAhead() { return platform::UsableCores() > 2; }

}  // namespace report
