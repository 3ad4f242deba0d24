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

  bool held() const { return file_.valid(); }
  void Release() { file_.Reset(); }

 private:
  explicit ByteLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

// Whether any open file description, in this program or another, holds a lock of either kind
// on the byte at `offset`. An absent file holds none.
std::error_code ByteIsLocked(const std::filesystem::path& path, std::int64_t offset, bool& locked);

}  // namespace platform
