// An advisory lock on a folder, held while the object lives, so that runs of our programs that
// work in the same folder take turns. Only our programs look at it; the board itself does not.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/file_descriptor.h"

namespace platform {

class FolderLock {
 public:
  // Takes the lock if no other holder has it. Empty with no error when another one holds it.
  static std::optional<FolderLock> TryTake(const std::filesystem::path& folder,
                                           std::error_code& error);
  // Waits until the lock is free. A signal ends the wait with errc::interrupted.
  static std::optional<FolderLock> Take(const std::filesystem::path& folder,
                                        std::error_code& error);
  // The process that holds the lock on the folder, 0 when none or not known.
  static long Holder(const std::filesystem::path& folder);

 private:
  explicit FolderLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  static std::optional<FolderLock> Lock(const std::filesystem::path& folder, bool wait,
                                        std::error_code& error);
  FileDescriptor fd_;
};

}  // namespace platform
