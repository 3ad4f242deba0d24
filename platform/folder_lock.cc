/*
 * Lets programs take turns on a folder with flock on a descriptor of the folder itself. TryTake
 * and Take both go through Lock and differ only in whether they wait; the descriptor moves into
 * the returned FolderLock, so the lock lasts as long as that object. Holder takes no lock and
 * looks the folder up in /proc/locks.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

namespace platform {

std::optional<FolderLock> FolderLock::Lock(const std::filesystem::path& folder, bool wait,
                                           std::error_code& error) {
  error.clear();
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    error = LastSystemError();
    return std::nullopt;
  }
  // Not retried on EINTR: a signal that asks the run to stop ends the wait.
  if (::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    // Another holder is an ordinary answer when not waiting: the result is empty and error stays
    // clear, which is how callers tell "held" from a failure.
    if (wait || errno != EWOULDBLOCK) error = LastSystemError();
    return std::nullopt;
  }
  return FolderLock(std::move(fd));
}

std::optional<FolderLock> FolderLock::TryTake(const std::filesystem::path& folder,
                                              std::error_code& error) {
  return Lock(folder, false, error);
}

std::optional<FolderLock> FolderLock::Take(const std::filesystem::path& folder,
                                           std::error_code& error) {
  return Lock(folder, true, error);
}

long FolderLock::Holder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return 0;
  // The kernel lists every lock as "<n>: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> ...",
  // the device numbers in hex.
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  long holder = 0;
  char line[256];
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned major_number = 0, minor_number = 0;
    std::uintmax_t inode = 0;
    // The leading number is skipped and not counted, hence 7. For example "1: FLOCK ADVISORY WRITE
    // 812 08:01:1234" gives pid 812, device 8:1 and inode 1234; device and inode must both be the
    // folder's.
    if (std::sscanf(line, "%*[^:]: %15s %15s %15s %ld %x:%x:%" SCNuMAX, kind, mode, access, &pid,
                    &major_number, &minor_number, &inode) == 7 &&
        major_number == ::major(st.st_dev) && minor_number == ::minor(st.st_dev) &&
        inode == st.st_ino) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

}  // namespace platform
