// One caller's connection as a call sees it, whatever the protocol: it is first set up
// (telnet negotiated, SSH signed in with a terminal), then carries the caller's bytes to the
// program and the program's bytes to the caller until one side ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "line/serve/caller_charset.h"
#include "platform/clock.h"

namespace line::serve {

// Caller input the program has not read yet, at most: beyond it the caller's side is not read,
// so a caller who sends faster than the program reads is held back by the network.
inline constexpr std::size_t kMostUnread = 64 * 1024;

// What the set-up learnt about the caller, for the line program's environment.
struct CallerFacts {
  std::string protocol;  // "telnet", "ssh", ...
  std::string address;
  std::string user;           // the name an SSH caller signed in with
  std::string terminal;       // empty when the client did not say
  int columns = 0, rows = 0;  // 0 when the client did not say
  std::optional<Charset> charset;  // what the set-up learnt of the caller's terminal, if anything
};

class CallerConnection {
 public:
  // Deadlines are readings of the clock the server is given.
  using Instant = platform::Clock::Instant;
  virtual ~CallerConnection() = default;

  // Does the protocol's set-up, waiting on the connection until `deadline` or until `stop`
  // (a descriptor) becomes readable. False when the caller is gone or never finished.
  virtual bool SetUp(Instant deadline, int stop) = 0;
  virtual const CallerFacts& facts() const = 0;
  // True when the set-up answered the connection itself (a browser asking for the page) and
  // no call follows.
  virtual bool Served() const { return false; }

  // The descriptor to wait on, and whether to wait for room to send too. -1 once the
  // connection is closed (a library closes it when the network fails): the caller is gone.
  virtual int fd() const = 0;
  virtual bool WantsToSend() const = 0;
  // Moves what the caller sent to `to_program`, at most `room` bytes (the rest stays with the
  // connection or the network), and sends what is queued. False once the caller is gone.
  virtual bool Pump(std::string& to_program, std::size_t room) = 0;
  // How many of the program's bytes it takes now.
  virtual std::size_t Room() const = 0;
  // Takes the bytes (at most Room()) for the caller.
  virtual void Send(std::string_view bytes) = 0;
  // Sends what is still queued, waiting at most until `deadline`; then closes the
  // connection. `status` is the program's exit status where the protocol carries one.
  virtual void HangUp(Instant deadline, int status) = 0;
  // Why the server cut the caller off (for the log), empty when it did not.
  virtual std::string Fault() const { return {}; }
};

}  // namespace line::serve
