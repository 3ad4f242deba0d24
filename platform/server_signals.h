// The signals that ask a server with threads to stop (SIGTERM, SIGINT) or to read its settings
// again (SIGHUP), taken as a readable descriptor that its main loop waits on beside its sockets,
// instead of a handler; SIGPIPE is ignored so that a caller who is gone is an error of the
// write. Open it first in the program, before any thread starts: the signals are blocked in
// every thread created after it.
#pragma once

#include <system_error>

#include "platform/file_descriptor.h"

namespace platform {

class ServerSignals {
 public:
  static std::error_code Open(ServerSignals& signals);
  int fd() const { return fd_.get(); }
  enum class Asked { kNothing, kStop, kReread };
  // What the signal that was waiting asks (it is taken); kNothing when none was.
  Asked Take() const;

 private:
  FileDescriptor fd_;
};

}  // namespace platform
