// A wire on a connection handed down to the program as an open descriptor: the front-door
// server gives each line program its caller this way ("fd:N"). Carrier detect is on while the
// connection is up; lowering DTR hangs the caller up (the descriptor is closed).
#pragma once

#include <memory>
#include <string>

#include "pc/stream_connection.h"
#include "pc/window_reports.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/dos_path.h"

namespace pc {

// What the server that handed the connection down learnt of the caller's terminal, in the
// program's environment.
inline constexpr const char* kCallerTerminalVariable = "KOVA_CALLER_TERMINAL";
inline constexpr const char* kCallerColumnsVariable = "KOVA_CALLER_COLUMNS";
inline constexpr const char* kCallerRowsVariable = "KOVA_CALLER_ROWS";

// The caller's terminal as those variables tell it; nothing of what they leave unset.
CallerTerminal CallerTerminalFrom(const platform::DosPaths::Environment& environment);

class DescriptorWire : public ConnectionWire {
 public:
  // Takes descriptor `fd` over; it must be a connected stream socket. On failure gives
  // nothing: std::errc::bad_file_descriptor when it is not open, std::errc::not_a_socket when
  // it is no stream socket. `window_fd`, when not -1, is taken over too: the server's reports
  // of the caller's window size as it changes. The wire's waits are timed on `clock`.
  static std::unique_ptr<DescriptorWire> Adopt(int fd, CallerTerminal terminal,
                                               const platform::Clock& clock, std::error_code& error,
                                               int window_fd = -1);

  // What the server told of the caller's terminal (the connection itself tells nothing), with
  // the window size it reported last.
  CallerTerminal Terminal() const override;
  int WindowChangeDescriptor() const override { return window_.fd(); }

 private:
  DescriptorWire(StreamConnection connection, std::string description, CallerTerminal terminal,
                 WindowReports window)
      : ConnectionWire(std::move(connection), std::move(description)),
        terminal_(std::move(terminal)),
        window_(std::move(window)) {}
  // Both change as the reports are read, which asking for the terminal does.
  mutable CallerTerminal terminal_;
  mutable WindowReports window_;
};

}  // namespace pc
