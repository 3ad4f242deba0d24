#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.h"

namespace platform {

std::error_code CreatePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) return LastSystemError();
  // The mode is set again in case the umask took bits the owner needs.
  std::error_code error;
  if (::fchmod(file.get(), 0600) != 0) error = LastSystemError();
  while (!error && !bytes.empty()) {
    ssize_t wrote = ::write(file.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? LastSystemError() : std::make_error_code(std::errc::no_space_on_device);
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  if (!error && ::fsync(file.get()) != 0) error = LastSystemError();
  if (error) ::unlink(path.c_str());
  return error;
}

std::error_code ReadWholeFile(const std::filesystem::path& path, FileGuard guard,
                              std::string& bytes) {
  bytes.clear();
  // Non-blocking, so that a FIFO in the file's place is refused below instead of waiting for a
  // writer; a regular file reads as ever.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return LastSystemError();
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return LastSystemError();
  if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (guard != FileGuard::kAnyone) {
    if (status.st_uid != ::geteuid()) return std::make_error_code(std::errc::operation_not_permitted);
    mode_t others = guard == FileGuard::kOwnerOnly ? 077 : 022;
    if ((status.st_mode & others) != 0) return std::make_error_code(std::errc::permission_denied);
  }
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastSystemError();
    if (got == 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace platform
