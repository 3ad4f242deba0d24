// How every program of the family ends: the exceptions that stop a run become one exit status
// of toolkit/exit_status.h and a message on standard error with the program's name in front.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/identity.h"

namespace toolkit {

// A command line the program cannot run; what() says what was wrong with it.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Another program holds what the run needs, and the run gave up waiting for it; what() names
// the holder.
class Busy : public std::runtime_error {
 public:
  explicit Busy(const std::string& message) : std::runtime_error(message) {}
};

// The run was asked to stop by a signal (Ctrl-C, kill, a closed terminal).
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int signal() const { return signal_; }

 private:
  int signal_;
};

struct Program {
  std::string_view name;  // "quorl": the prefix of its messages and the --help hint
  std::ostream& errors;   // standard error
  // Runs before a message is written: puts out the screen and leaves the terminal whole, so
  // that the message stands below everything drawn.
  std::function<void()> before_message = nullptr;
  // A line after the message of a run that stopped early, such as where its open trace is;
  // empty for none.
  std::function<std::string()> closing_note = nullptr;
  // The signal that asked the run to stop, 0 for none: a refused operation that a signal
  // broke off counts as the signal's.
  std::function<int()> pending_signal = nullptr;
};

// Runs `body` and returns its exit status. A run that stops early ends here:
//   Fatal        its message line as it stands                       status 1
//   FileError    "<name>: <what>"                                    status 2
//   Busy         "<name>: <what>"                                    status 5
//   UsageError   "<name>: <what>", then "Try '<name> --help'."       status 64
//   Interrupted  "<name>: stopped by <signal>"                       128 + the signal
//   anything else "<name>: stopped by an internal error: <what>"     status 1
int RunProgram(const Program& program, const std::function<int()>& body);

// The one --version line of every program: "<title> <version> (<release date>)".
std::string VersionLine(const Identity& identity);
// What --version prints: that line, then the copyright and the licence (toolkit/licence.h).
std::string VersionText(const Identity& identity);

}  // namespace toolkit
