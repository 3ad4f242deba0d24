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

// The kinds of front door, each a protocol a caller may come by; the name is the option's
// (--telnet ...) and the line program's KOVA_CALLER_PROTOCOL.
enum class Door { kTelnet, kSsh, kRlogin, kRaw, kWebSocket };
const char* DoorName(Door door);

struct ServeOptions {
  // Each option may be given more than once: one listener for each.
  std::vector<Address> telnet;
  std::vector<Address> ssh;
  std::vector<Address> rlogin;
  std::vector<Address> raw;
  std::vector<Address> websocket;
  // A mailer's command (`binkd -i CONFIG`): a binkp or EMSI caller on a telnet or raw port is
  // handed to it. Empty: no mailer.
  std::vector<std::string> mailer;
  std::optional<std::int16_t> first_line, last_line;  // every line of main.cfg when unset
  std::string ssh_users;                              // empty: any name may sign in
  double idle_minutes = 10;                           // 0: never hang up an idle caller
  double grace_seconds = 30;
  int per_address = 3;               // connections at once from one address
  int per_address_minute = 20;       // new connections a minute from one address
  std::optional<Charset> charset;    // --charset; unset (auto): each call finds out
  std::vector<std::string> program;  // PROGRAM ARGS..., {line} replaced
};

// The addresses of one kind of door.
const std::vector<Address>& DoorAddresses(const ServeOptions& options, Door door);

// Parses the words after "serve". Gives the options, or the reason they are wrong in
// `error`.
ServeOptions ParseServeOptions(const std::vector<std::string>& words, std::string& error);

// The program's arguments for a line: every "{line}" replaced by its number.
std::vector<std::string> ProgramForLine(const std::vector<std::string>& program, int line_number);

}  // namespace line::serve
