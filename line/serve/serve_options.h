// The command line of `kova-line serve`: where it answers callers, which lines it gives them,
// its limits, and the line program it starts for each caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "line/serve/caller_charset.h"

namespace line::serve {

struct Address {
  std::string host;
  std::string port;
};

struct ServeOptions {
  // Each option may be given more than once: one listener for each.
  std::vector<Address> telnet;
  std::vector<Address> ssh;
  std::optional<std::int16_t> first_line, last_line;  // every line of main.cfg when unset
  std::string ssh_users;                              // empty: any name may sign in
  double idle_minutes = 10;                           // 0: never hang up an idle caller
  double grace_seconds = 30;
  int per_address = 3;               // connections at once from one address
  int per_address_minute = 20;       // new connections a minute from one address
  std::optional<Charset> charset;    // --charset; unset (auto): each call finds out
  std::vector<std::string> program;  // PROGRAM ARGS..., {line} replaced
};

// Parses the words after "serve". Gives the options, or the reason they are wrong in
// `error`.
ServeOptions ParseServeOptions(const std::vector<std::string>& words, std::string& error);

// The program's arguments for a line: every "{line}" replaced by its number.
std::vector<std::string> ProgramForLine(const std::vector<std::string>& program, int line_number);

}  // namespace line::serve
