// The running program as other programs see it: its process number, whether another
// process still runs, and waiting a while.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

int CurrentProcessId();
// True while a process with that number exists (also one of another user).
bool ProcessRuns(int process_id);
void Pause(std::chrono::milliseconds duration);
// Lets the other programs that are ready to run go first, then goes on.
void GiveUpTimeSlice();

// Runs a program (looked up on PATH when its name has no slash) with the arguments, waits for
// it and gives its exit status: 128 and the signal's number when a signal ended it, 126 when it
// could not be run, 127 when there is no such program. The program is killed when this one
// ends first, however it ends, so that nothing it was allowed to do goes on without us.
int RunTiedProgram(const std::vector<std::string>& command);

}  // namespace platform
