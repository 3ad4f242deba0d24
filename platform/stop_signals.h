// Signals that ask a run to stop: Ctrl-C (SIGINT), kill (SIGTERM) and a closed terminal
// (SIGHUP). While a StopSignals lives they do not end the process at once; the signal is noted
// and the run stops at its next safe point, tidies up and ends with 128 plus the signal. A
// second signal of the same kind ends the process as it always would, for a run that is stuck.
//
// Signal dispositions belong to the whole process, so one StopSignals at a time, made by a
// program's main.
#pragma once

#include <functional>
#include <thread>

namespace platform {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the run to stop, 0 while none has.
  int Pending() const;
  // The run has ended with `status`: a stop signal that comes from now on, while the program
  // tidies up and exits, is held and goes with the process, so that the run's status stands.
  // Returns `status`, for main to return.
  int Ended(int status) const;
};

// Starts a thread of the program's own work that the stop signals never reach: they go to the
// thread that answers them, whose waits they must cut short.
std::thread ThreadWithoutStopSignals(std::function<void()> work);

// Writing to a pipe whose reader has gone (quorl | head) fails with an error instead of ending
// the process.
void IgnoreBrokenPipe();

}  // namespace platform
