#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

struct flock ByteRange(std::int64_t offset, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = 1;
  range.l_pid = 0;  // open-file-description locks want 0 here
  return range;
}

// Opens without waiting, so that a FIFO put where the file should be cannot hang the open,
// and refuses anything that is not a regular file.
FileDescriptor OpenRegular(const std::filesystem::path& path, int flags, std::error_code& error) {
  FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!file.valid()) {
    error = LastSystemError();
    return {};
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    error = LastSystemError();
    return {};
  }
  if (!S_ISREG(status.st_mode)) {
    error = std::make_error_code(S_ISDIR(status.st_mode) ? std::errc::is_a_directory
                                                         : std::errc::invalid_argument);
    return {};
  }
  error.clear();
  return file;
}

}  // namespace

ByteLock ByteLock::Take(const std::filesystem::path& path, std::int64_t offset, LockKind kind,
                        std::chrono::milliseconds longest_wait, const Clock& clock,
                        std::error_code& error) {
  int access = kind == LockKind::kShared ? O_RDONLY : O_RDWR;
  FileDescriptor file = OpenRegular(path, access | O_CREAT, error);
  if (!file.valid()) return {};
  struct flock range = ByteRange(offset, kind == LockKind::kShared ? F_RDLCK : F_WRLCK);
  // Short pauses that grow to a millisecond: the locks between lines are mostly held for one
  // read-modify-write of a few records.
  using std::chrono::microseconds;
  microseconds waited(0), pause(50);
  while (::fcntl(file.get(), F_OFD_SETLK, &range) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EACCES) {
      error = LastSystemError();
      return {};
    }
    if (waited >= longest_wait) {
      error = std::make_error_code(std::errc::timed_out);
      return {};
    }
    clock.Sleep(pause);
    waited += pause;
    pause = std::min(pause * 2, microseconds(1000));
  }
  error.clear();
  return ByteLock(std::move(file));
}

ByteLock ByteLock::TakeThrough(int handed, const std::filesystem::path& path,
                               std::int64_t offset, std::error_code& error) {
  struct stat wanted {}, got {};
  if (::stat(path.c_str(), &wanted) != 0 || ::fstat(handed, &got) != 0 ||
      wanted.st_dev != got.st_dev || wanted.st_ino != got.st_ino || !S_ISREG(got.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  FileDescriptor file(::fcntl(handed, F_DUPFD_CLOEXEC, 0));
  if (!file.valid()) {
    error = LastSystemError();
    return {};
  }
  struct flock range = ByteRange(offset, F_WRLCK);
  while (::fcntl(file.get(), F_OFD_SETLK, &range) != 0) {
    if (errno == EINTR) continue;
    error = errno == EAGAIN || errno == EACCES ? std::make_error_code(std::errc::timed_out)
                                               : LastSystemError();
    return {};
  }
  error.clear();
  return ByteLock(std::move(file));
}

std::error_code ByteIsLocked(const std::filesystem::path& path, std::int64_t offset, bool& locked) {
  locked = false;
  std::error_code error;
  FileDescriptor file = OpenRegular(path, O_RDONLY, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  if (!file.valid()) return error;
  // The lock test asks whether an exclusive lock would have to wait: it would for any lock of
  // another open file description.
  struct flock range = ByteRange(offset, F_WRLCK);
  if (::fcntl(file.get(), F_OFD_GETLK, &range) != 0) return LastSystemError();
  locked = range.l_type != F_UNLCK;
  return {};
}

}  // namespace platform
