// How many threads a run gives to work of its own on this machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>

namespace report {

// One core stays with the run's reading and writing, and four threads keep up with it.
inline std::size_t WorkThreads() {
  std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 1, 4);
}

}  // namespace report
