// A caller's window size as it changes during a call, on a descriptor of its own beside the
// caller's connection: the front-door server writes one line "COLUMNS ROWS\n" for the size the
// call starts with and one for every change, and the line program reads them when it likes.
// The last whole line is the size now. Any program can read it (`read` in a shell does); the
// line toolkit does so for CallerTerminalOf and WaitForWindowChange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "pc/telnet_protocol.h"

namespace pc {

// Names the descriptor, as "fd:N", in the line program's environment.
inline constexpr const char* kCallerWindowVariable = "KOVA_CALLER_WINDOW";
// The descriptor the front-door server hands it as.
inline constexpr int kCallerWindowDescriptor = 4;

// The line for a size.
std::string WindowReport(WindowSize size);

// The reading side.
class WindowReports {
 public:
  WindowReports() = default;
  explicit WindowReports(platform::FileDescriptor descriptor) : descriptor_(std::move(descriptor)) {}
  int fd() const { return descriptor_.get(); }
  // Reads what has come, never waiting; gives the newest size reported, or nothing when no
  // whole line came since the last call. A line that is no size is passed over.
  std::optional<WindowSize> Take();

 private:
  platform::FileDescriptor descriptor_;
  std::string partial_;  // the start of a line still coming
};

// The writing side: whole lines only, the newest size first to go when the reader lags.
class WindowReporter {
 public:
  explicit WindowReporter(int fd) : fd_(fd) {}
  int fd() const { return fd_; }
  void Report(WindowSize size);
  // Sends what waits; true while something still waits (watch for room to write).
  bool Flush();

 private:
  int fd_;
  std::string tail_;    // the rest of a line partly written
  std::string latest_;  // the newest line, not begun
  std::optional<WindowSize> reported_;
};

}  // namespace pc
