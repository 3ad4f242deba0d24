#include "platform/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <utility>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one thing a handler may do safely: note the signal for the run to see.
volatile std::sig_atomic_t pending_signal = 0;

void Note(int signal) { pending_signal = signal; }

}  // namespace

StopSignals::StopSignals() {
  pending_signal = 0;
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in the kernel (a lock, an open) returns so that the run sees the
  // signal. SA_RESETHAND: the next one of the same kind ends the process.
  action.sa_flags = SA_RESETHAND;
  for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
  for (int signal : kStopSignals) ::signal(signal, SIG_DFL);
}

int StopSignals::Pending() const { return pending_signal; }

int StopSignals::Ended(int status) const {
  // Blocked on this thread, the last one of the program's own that takes them.
  sigset_t stop{};
  sigemptyset(&stop);
  for (int signal : kStopSignals) sigaddset(&stop, signal);
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return status;
}

std::thread ThreadWithoutStopSignals(std::function<void()> work) {
  // A new thread takes the mask of the one that starts it, so it never holds them unblocked.
  sigset_t stop{}, before{};
  sigemptyset(&stop);
  for (int signal : kStopSignals) sigaddset(&stop, signal);
  ::pthread_sigmask(SIG_BLOCK, &stop, &before);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
