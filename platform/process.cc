#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace platform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRuns(int process_id) {
  if (process_id <= 0) return false;
  // Signal 0 only checks: EPERM means the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

void Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace platform
