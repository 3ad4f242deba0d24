/*
 * Blocks three signals so that their default action cannot end the process, then takes them one at
 * a time from a signalfd: SIGHUP becomes kReread, the other two kStop.
 */
#include "platform/server_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/stop_signals.h"

namespace platform {

std::error_code ServerSignals::Open(ServerSignals& signals) {
  IgnoreBrokenPipe();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGHUP);
  // pthread_sigmask returns its error number instead of setting errno, so the code is built from
  // that result.
  if (int failed = pthread_sigmask(SIG_BLOCK, &stop, nullptr); failed != 0) {
    return {failed, std::generic_category()};
  }
  int fd = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) return LastSystemError();
  signals.fd_ = FileDescriptor(fd);
  return {};
}

ServerSignals::Asked ServerSignals::Take() const {
  signalfd_siginfo info{};
  if (::read(fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
    return Asked::kNothing;
  }
  return info.ssi_signo == SIGHUP ? Asked::kReread : Asked::kStop;
}

}  // namespace platform
