// The signals that ask a server with threads to stop (SIGTERM, SIGINT), taken as a readable
// descriptor that its main loop waits on beside its sockets, instead of a handler; SIGPIPE is
// ignored so that a caller who is gone is an error of the write. Open it first in the program,
// before any thread starts: the signals are blocked in every thread created after it.
#pragma once

#include <system_error>

#include "platform/file_descriptor.h"

namespace platform {

class ServerSignals {
 public:
  static std::error_code Open(ServerSignals& signals);
  int fd() const { return fd_.get(); }
  // True when a stop signal was waiting (it is taken).
  bool Take() const;

 private:
  FileDescriptor fd_;
};

}  // namespace platform
