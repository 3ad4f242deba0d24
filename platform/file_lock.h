// Advisory locks between programs on single bytes of a file. Each lock is held through an open
// file description of its own (an open-file-description lock): closing another descriptor of
// the same file keeps it, and the system drops it when its holder ends, however it ends, so a
// lock never outlives the program that took it. The locked bytes may lie beyond the file's end;
// the file's contents are not touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_descriptor.h"

namespace platform {

enum class LockKind { kShared, kExclusive };

class ByteLock {
 public:
  ByteLock() = default;
  // Opens the file (making an absent one, refusing one that is not a regular file) and takes
  // the lock on the byte at `offset`, waiting on `clock` up to `longest_wait` while others
  // hold a lock that conflicts; errc::timed_out when they kept it that long.
  static ByteLock Take(const std::filesystem::path& path, std::int64_t offset, LockKind kind,
                       std::chrono::milliseconds longest_wait, const Clock& clock,
                       std::error_code& error);

  // Takes the exclusive lock on the byte at `offset` through a descriptor that another
  // program handed down, without waiting: when it is an open description of that file which
  // holds the lock, the lock is this one's too, and when nobody holds it, it is taken.
  // errc::invalid_argument when the descriptor is not of that file, errc::timed_out when
  // another open description holds the lock.
  static ByteLock TakeThrough(int handed, const std::filesystem::path& path, std::int64_t offset,
                              std::error_code& error);

  bool held() const { return file_.valid(); }
  // The open description that holds the lock, for handing to a program (a copy of it holds
  // the same lock); -1 when none is held.
  int fd() const { return file_.get(); }
  void Release() { file_.Reset(); }

 private:
  explicit ByteLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

// Whether any open file description, in this program or another, holds a lock of either kind
// on the byte at `offset`. An absent file holds none.
std::error_code ByteIsLocked(const std::filesystem::path& path, std::int64_t offset, bool& locked);

}  // namespace platform
