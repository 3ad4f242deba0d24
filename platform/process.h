// The running program as other programs see it: its process number, whether another
// process still runs, and waiting a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

int CurrentProcessId();
// This program's command line, its words joined by blanks (as ps shows it).
std::string CommandLineText();
// True while a process with that number exists (also one of another user).
bool ProcessRuns(int process_id);
void Pause(std::chrono::milliseconds duration);
// Lets the other programs that are ready to run go first, then goes on.
void GiveUpTimeSlice();
// The cores this process may run on (its CPU affinity: taskset, a container's CPU set), at
// least one: what a pool of threads is sized from, not the machine's count.
std::size_t UsableCores();
// Hands the memory this process has freed back to the system, where the allocator keeps it
// for later: after a stage whose working room is larger than what the next one needs, so that
// it does not count towards the largest size the process reaches.
void ReturnFreedMemory();

// A program ended by a signal has, as shells report it, the exit status 128 plus the signal's
// number (130 for Ctrl-C).
inline constexpr int kExitSignalBase = 128;

// How a program ended.
struct ProgramEnding {
  bool exited = false;  // by itself, with `status`; otherwise killed by `signal`
  int status = 0;
  int signal = 0;
  // From a status as waitpid gives it.
  static ProgramEnding FromWaitStatus(int wait_status);
  std::string Describe() const;  // "exit status 0", "killed by signal 11 (Segmentation fault)"
  // `status`, or kExitSignalBase plus the signal.
  int ExitStatus() const { return exited ? status : kExitSignalBase + signal; }
};

// Runs a program (looked up on PATH when its name has no slash) with the arguments, waits for
// it and gives its exit status (ProgramEnding::ExitStatus), 126 when it could not be run, 127
// when there is no such program. The program is killed when this one
// ends first, however it ends, so that nothing it was allowed to do goes on without us.
int RunTiedProgram(const std::vector<std::string>& command);

}  // namespace platform
