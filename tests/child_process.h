// A program a test starts and ends by its process number: its output goes to a log file, and
// it is ended (SIGTERM, then SIGKILL) when the object goes if it still runs. Everything the
// started program needs is made before the fork; the child only calls what is safe there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Runs `arguments` (the first is the program's path) in `directory` with standard output
  // and standard error appended to `log`, standard input from /dev/null, and this process's
  // environment with the NAME=value settings of `environment` put over it.
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
               const std::filesystem::path& log,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it has ended by itself within `limit`; -1 for a signal. Nothing
  // when it still runs after `limit`, or when it had already been waited for.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // True while it has not been seen to end.
  bool Running() const { return running_; }
  // Sends it a signal by its number, if it still runs.
  void Signal(int signal);
  // Ends it by its number (SIGTERM, SIGKILL after 5 s) and waits for it.
  void Stop();
  // Ends it at once (SIGKILL) and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// This process's environment with `settings` put over it: NAME=value sets NAME, a NAME alone
// takes it out. For a child's envp, made before the fork.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings);
// The char* array that exec takes, pointing into `texts` (which must outlive it), ending in null.
std::vector<char*> Pointers(std::vector<std::string>& texts);

// A TCP port on 127.0.0.1 that nothing listens on now (the system's choice for port 0).
int FreeLoopbackPort();

}  // namespace testing_support
