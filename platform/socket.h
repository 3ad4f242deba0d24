// Stream sockets for a server: a listening TCP socket that takes callers, connected pairs
// that join a server to the programs it starts, and the waits and non-blocking reads and
// writes between them. Every descriptor is made close-on-exec, so a started program gets
// only what it is handed.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace platform {

// The category of host names and service names that do not resolve.
const std::error_category& ResolveCategory();

class TcpListener {
 public:
  // Listens on host:port (an empty host is every address, port 0 a free port).
  static std::error_code Open(const std::string& host, const std::string& port,
                              TcpListener& listener);
  int fd() const { return socket_.get(); }
  std::uint16_t port() const { return port_; }
  bool is_open() const { return socket_.valid(); }
  void Close() { socket_.Reset(); }
  // Takes a waiting caller: the connection (non-blocking) and the caller's numeric address.
  // std::errc::resource_unavailable_try_again when no one is waiting.
  std::error_code Accept(FileDescriptor& connection, std::string& address);

 private:
  FileDescriptor socket_;
  std::uint16_t port_ = 0;
};

// Resolves host:port as a connection to it would, connecting nothing: ResolveCategory when the
// name does not resolve.
std::error_code CheckResolves(const std::string& host, const std::string& port);

// Connects to host:port, waiting for the connection; for clients and tests. Both this and
// Accept set TCP_NODELAY: a caller's keys and screens are sent as they come.
std::error_code ConnectTcp(const std::string& host, const std::string& port,
                           FileDescriptor& connection);

// Two connected ends of a local stream socket: ours non-blocking, theirs as a program that
// is handed it expects (blocking).
std::error_code ConnectedPair(FileDescriptor& ours, FileDescriptor& theirs);

// Reads what has arrived, never waiting: `got` 0 with no error means the far end closed;
// std::errc::resource_unavailable_try_again means nothing has arrived yet.
std::error_code ReadSome(int fd, char* buffer, std::size_t size, std::size_t& got);
// Looks at what has arrived without taking it: the next read still gets it.
std::error_code PeekSome(int fd, char* buffer, std::size_t size, std::size_t& got);
// Writes what the socket takes now (perhaps nothing); a closed far end is an error, never a
// signal.
std::error_code WriteSome(int fd, std::string_view bytes, std::size_t& wrote);
// Ends both directions of a connection while its descriptor stays open.
void ShutDown(int fd);
// Acknowledges what has arrived on a TCP connection now rather than after the usual delay
// (for a while: the system goes back to delaying on its own). A client that sends two short
// messages in a row with Nagle's algorithm on waits for that acknowledgement before the second.
void AcknowledgeAtOnce(int fd);
// Sends one byte as TCP urgent data (out of band), as rlogin's server asks its client things.
std::error_code SendUrgent(int fd, std::uint8_t byte);

// What a wait watches on one descriptor and what it found.
struct Watch {
  int fd = -1;
  bool read = false;
  bool write = false;
  // Also wakes when the far end has stopped sending (it closed its side), even while nothing
  // is read: a caller who hangs up is noticed while its input waits for the program.
  bool end = false;
  bool readable = false;  // also set on a hang-up or an error, so the read sees it
  bool writable = false;
  // The far end is gone or the descriptor failed, whatever was watched; with `end`, also once
  // the far end has stopped sending.
  bool hung_up = false;
};

// Waits until a watched descriptor is ready or the timeout passes (a negative one waits for
// ever). An interrupted wait returns with nothing ready.
std::error_code WaitFor(std::span<Watch> watches, std::chrono::milliseconds timeout);
// Waits until a watched descriptor is ready or `clock` reads `deadline` or later: every time
// limit of a server is a deadline on the clock it is given, so that a test can move it. On a
// clock that moves only with the program's waits (Clock::SleptOnHost) the host sleeps the time
// left, as it does on the real clock.
std::error_code WaitFor(std::span<Watch> watches, const Clock& clock, Clock::Instant deadline);
// One look of that wait: returns once a watched descriptor is ready, `clock` reads `deadline`
// or `look_again` has been slept on the host, for a caller that also looks at what no
// descriptor shows (a modem line, a process left behind) as often as that.
std::error_code WaitFor(std::span<Watch> watches, const Clock& clock, Clock::Instant deadline,
                        std::chrono::milliseconds look_again);
// Whether the last wait found any of them ready (readable, writable or hung up).
bool AnyReady(std::span<const Watch> watches);

// A descriptor one thread makes readable to wake another that waits on it.
class Wakeup {
 public:
  static std::error_code Open(Wakeup& wakeup);
  int fd() const { return fd_.get(); }
  void Signal() const;
  void Clear() const;

 private:
  FileDescriptor fd_;
};

}  // namespace platform
