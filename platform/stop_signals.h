// The signals that ask a server to stop (SIGTERM, SIGINT), taken as a readable descriptor
// instead of a handler, and SIGPIPE ignored so that a caller who is gone is an error of the
// write. Open it first in the program, before any thread starts: the signals are blocked in
// every thread created after it.
#pragma once

#include <system_error>

#include "platform/file_descriptor.h"

namespace platform {

class StopSignals {
 public:
  static std::error_code Open(StopSignals& signals);
  int fd() const { return fd_.get(); }
  // True when a stop signal was waiting (it is taken).
  bool Take() const;

 private:
  FileDescriptor fd_;
};

}  // namespace platform
