// Programs a server starts and must never leave behind: each runs in a process group of its
// own, so the group can be ended with everything the program started, and is waited for
// through a descriptor that becomes readable when it ends. The owner ends and reaps it at the
// latest when the ChildProcess goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Readable once the program has ended.
  int ended_fd() const { return ended_.get(); }
  // Whether the program has ended; it stays unreaped, so its group cannot be reused.
  bool HasEnded() const;
  // Whether anything of its group besides the ended program itself is still alive.
  bool GroupHasOthers() const;
  // Asks the whole group to end (SIGTERM after SIGHUP, as a hang-up), or kills it.
  void AskGroupToEnd() const;
  void KillGroup() const;
  // Ends what is left of the group and reaps the program: waits up to `patience` for the
  // group after asking, then kills it. Gives how the program ended.
  ProgramEnding EndAndReap(std::chrono::milliseconds patience);

 private:
  int pid_ = -1;
  FileDescriptor ended_;
};

// Where a program named as ProgramStart names it would be found: a name with a slash as it
// stands (from the current directory), any other on this process's PATH, as the start looks it
// up. errc::no_such_file_or_directory when there is none, errc::permission_denied when what is
// there may not be run (not a regular file, or not executable for this user).
std::error_code FindProgram(const std::string& name, std::filesystem::path& found);

// This process's environment as NAME=value texts, for a child's to start from.
std::vector<std::string> CurrentEnvironment();

}  // namespace platform
