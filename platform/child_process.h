// Programs a server starts and must never leave behind. Each runs under a keeper of its own, a
// small process that is the program's parent and a sub-reaper (PR_SET_CHILD_SUBREAPER): what
// the program starts and leaves behind comes to the keeper when its parent ends, however it
// detached itself (setsid, a double fork), so that ending the program's call ends all of it.
// The program runs in a process group of its own and is waited for through a descriptor that
// becomes readable when it ends. The owner ends and reaps it at the latest when the
// ChildProcess goes, and everything of it is killed when the thread that started it ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace platform {

struct ProgramStart {
  std::vector<std::string> arguments;    // the program first, looked up in PATH
  std::vector<std::string> environment;  // NAME=value, the whole environment
  // Handed to the program as descriptors `handed_as`, `handed_as` + 1, ... in order; the
  // program's standard input and output are /dev/null, its standard error the server's, and it
  // gets no other descriptor.
  std::vector<int> handed;
  int handed_as = 3;
  // When set, the program's standard input and output instead of /dev/null (a connection
  // handed to a program that speaks on them, such as a mailer in inetd mode).
  int standard_io = -1;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  static std::error_code Start(const ProgramStart& start, ChildProcess& child);

  bool running() const { return keeper_ > 0; }
  int pid() const { return pid_; }
  // Readable once the program has ended.
  int ended_fd() const { return ended_.get(); }
  // Whether the program has ended.
  bool HasEnded() const;
  // Whether anything the program started is still alive, in its group or detached.
  bool GroupHasOthers() const;
  // Asks all of it to end (SIGTERM after SIGHUP, as a hang-up), or kills all of it.
  void AskGroupToEnd() const;
  void KillGroup() const;
  // Ends what is left of the group and reaps the program: waits up to `patience` on `clock`
  // for the group after asking, then kills it. Gives how the program ended.
  ProgramEnding EndAndReap(const Clock& clock, std::chrono::milliseconds patience);
  // The same without the patience: asks, then kills at once.
  ProgramEnding EndAndReapNow();

 private:
  ProgramEnding KillAndReap();

  int pid_ = -1;     // the program
  int keeper_ = -1;  // its keeper, which this process reaps
  FileDescriptor ended_;  // the keeper says the program's number, then how it ended
  mutable std::optional<int> status_;  // the program's wait status, once it came
};

// Where a program named as ProgramStart names it would be found: a name with a slash as it
// stands (from the current directory), any other on this process's PATH, as the start looks it
// up. errc::no_such_file_or_directory when there is none, errc::permission_denied when what is
// there may not be run (not a regular file, or not executable for this user).
std::error_code FindProgram(const std::string& name, std::filesystem::path& found);

// This process's environment as NAME=value texts, for a child's to start from.
std::vector<std::string> CurrentEnvironment();

}  // namespace platform
