// One program at a time on a line, across processes: whoever serves a line (kova-line serve
// for a call, or a line program opening the line's port) holds the line's lock, a file
// line<N>.lck in the control directory, for as long as it serves it. The system drops the
// lock when its holder ends, however it ends. The server claims a line for a call and hands
// the lock to the program it starts (KOVA_LINE_LOCK=fd:N), which takes it through that
// descriptor and so does not meet itself as the holder.
//
// Beside the lock, line<N>.who says who holds it, one NAME=value a line (the record a door
// reads to show "who is on"):
//
//   pid=4711                                   the process that claimed the line
//   program=kova-line 1 show WELCOME.ANS       what runs on it
//   protocol=telnet                            telnet, ssh, or the wire of a program run by hand
//   address=203.0.113.9                        the caller's address, when known
//   user=alice                                 the name an SSH caller signed in with
//   since=01-01-2027 20:15:03                  when the line was claimed
//
// The record is replaced whole (a new file renamed over the old one), so a reader finds the
// old one or the new one. It stays when its holder ends; only the lock tells whether it is
// current, so a line whose lock nobody holds is free whatever its record says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "toolkit/files.h"
#include "toolkit/host_files.h"

namespace line {

inline constexpr const char* kLineLockVariable = "KOVA_LINE_LOCK";

struct LineHolder {
  int pid = 0;
  std::string program, protocol, address, user, since;
};

// The record's text, and back; unknown names and lines without "=" are passed over, so that
// a later writer may add fields.
std::string LineHolderText(const LineHolder& holder);
LineHolder ParseLineHolder(const std::string& text);
// "pid 4711, kova-line 1 show WELCOME.ANS, telnet 203.0.113.9": who holds it, for a message.
std::string DescribeHolder(const LineHolder& holder);

struct LineLockFiles {
  std::filesystem::path lock, record;
};
// The files of a line in the control directory (its DOS name, with its "\\" at the end, as
// the board's paths give it).
LineLockFiles LineLockFilesOf(toolkit::Files& files, const std::string& control_directory,
                              int line);

class LineLock {
 public:
  // Takes the line's lock without waiting. With `handed` (a descriptor the server gave this
  // program), the lock is taken through it when it is the same lock file; `by_hand_down` then
  // says so. errc::resource_unavailable_try_again when another program holds the line.
  static std::error_code Take(const LineLockFiles& files, std::optional<int> handed,
                              const platform::Clock& clock, LineLock& lock, bool& by_hand_down);

  bool held() const { return lock_.held(); }
  // The descriptor to hand to a program that serves the line in this one's place.
  int fd() const { return lock_.fd(); }
  // Writes the record of the holder (replacing the one there).
  std::error_code Record(toolkit::HostFiles host, const LineHolder& holder) const;
  void Release() { lock_.Release(); }

 private:
  platform::ByteLock lock_;
  LineLockFiles files_;
};

// Who holds the line now, from its record; nullopt when nobody holds its lock.
std::optional<LineHolder> LineHeldBy(toolkit::HostFiles host, const LineLockFiles& files,
                                     std::error_code& error);

}  // namespace line
