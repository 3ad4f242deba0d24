// The running program as other programs see it: its process number, whether another
// process still runs, and waiting a while.
#pragma once

#include <chrono>

namespace platform {

int CurrentProcessId();
// True while a process with that number exists (also one of another user).
bool ProcessRuns(int process_id);
void Pause(std::chrono::milliseconds duration);

}  // namespace platform
