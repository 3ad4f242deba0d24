// What quorl's command line asks for, and its --help text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace report {

extern const char kQuorlUsage[];

struct QuorlOptions {
  bool help = false, version = false, quiet = false;
  // Read the board as a run would and write nothing: what the run would find, and whether it
  // would succeed.
  bool check = false;
  // Print what changed since the previous run after the summary line.
  bool changes = false;
  std::optional<int> network;
  // How long to wait for another run that holds the network: without end when not given,
  // zero for --no-wait.
  std::optional<std::chrono::seconds> wait;
};

// Throws toolkit::UsageError naming what is wrong.
QuorlOptions ParseQuorlOptions(const std::vector<std::string>& arguments);

}  // namespace report
