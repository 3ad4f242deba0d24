// A program a test starts and ends by its process number: its output goes to a log file, and
// it is ended (SIGTERM, then SIGKILL) when the object goes if it still runs.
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
  // and standard error appended to `log`.
  ChildProcess(const std::vector<std::string>& arguments, const std::filesystem::path& directory,
               const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once it has ended by itself within `limit`; -1 for a signal. Nothing
  // when it still runs after `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends it by its number and waits for it.
  void Stop();

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

// A TCP port on 127.0.0.1 that nothing listens on now (the system's choice for port 0).
int FreeLoopbackPort();

}  // namespace testing_support
