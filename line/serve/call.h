// One call from start to end: the caller's connection is set up, gets the lowest free line (or
// the busy line), and the line program runs for it with the connection wired to the line's
// port, until the program ends, the caller hangs up, the caller is idle too long or the server
// hangs up. Then the program and whatever it started are ended, the line is free again, the
// connection closes and the board log gets one line for the call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/line_lock.h"
#include "line/serve/caller_connection.h"
#include "line/serve/line_table.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "toolkit/host_files.h"

namespace line::serve {

inline constexpr const char* kBusyText = "All lines are busy, please call again.\r\n";
// The descriptor the line program finds its caller on.
inline constexpr int kCallerDescriptor = 3;
// The descriptor of the line's lock, handed down after the window reports (descriptor 4).
inline constexpr int kLineLockDescriptor = 5;

// What every call of the server shares.
struct CallSettings {
  CallSettings(LineTable& table, const platform::Clock& call_clock)
      : lines(table), clock(call_clock) {}
  LineTable& lines;
  // Every deadline and time limit of a call is read from it.
  const platform::Clock& clock;
  std::map<std::int16_t, int> port_of_line;  // the serial port of each line (channels.cfg)
  std::vector<std::string> program;          // PROGRAM ARGS..., {line} replaced
  std::vector<std::string> environment;      // the server's, less what a call sets itself
  std::chrono::milliseconds idle_limit{0};   // 0: never
  std::optional<Charset> charset;            // every caller's; unset: each call finds out
  // The board log line of a finished call, and the server's own notes for the operator.
  std::function<void(std::int16_t line, std::string_view text)> log_call;
  std::function<void(std::string_view text)> note;
  // The caller has signed in (telnet: the options are settled) and no longer counts among
  // those signing in.
  std::function<void(const std::string& address)> signed_in;
  // "MM-DD-YYYY HH:MM:SS" now, for the log.
  std::function<std::string()> now_text;
  // Each line's lock and record (line/line_lock.h), where other servers and line programs
  // meet this one's calls; none: the lines are this server's alone.
  std::map<std::int16_t, LineLockFiles> lock_of_line;
  std::optional<toolkit::HostFiles> line_records;  // reads and writes the records
};

// How the server tells a call to end early.
struct CallControl {
  platform::Wakeup hang_up;  // readable: hang the caller up now
  std::atomic<bool> on_line = false;
  std::atomic<bool> done = false;
};

// The environment of the line program: the server's, with the line's port wired to the
// caller and what is known of the caller.
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& base, int port,
                                            const CallerFacts& caller);

void RunCall(CallerConnection& caller, const CallSettings& settings, CallControl& control);

}  // namespace line::serve
