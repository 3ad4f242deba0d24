// Files that hold secrets, such as a server's private key: made new for the owner alone
// (mode 0600), never written over, and read back only when no one else may read them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Creates the file with the bytes, owner read and write only. An existing file is left as it
// is (std::errc::file_exists); a failed write leaves no file behind.
std::error_code CreatePrivateFile(const std::filesystem::path& path, std::string_view bytes);

// Who else may touch a file that is read: a server's key or its list of who may sign in must
// be the server's own user's, so that no one else can put a key or a name in it.
enum class FileGuard {
  kAnyone,           // read as it is
  kOwnerWritesOnly,  // owned by this process's user, writable by no group and no others
  kOwnerOnly,        // owned by this process's user, and no one else may read or write it
};

// Reads a whole file. A file its guard refuses is not read: std::errc::operation_not_permitted
// when another user owns it, std::errc::permission_denied when its mode lets others in. A FIFO
// or anything else that is not a regular file is std::errc::invalid_argument.
std::error_code ReadWholeFile(const std::filesystem::path& path, FileGuard guard,
                              std::string& bytes);

}  // namespace platform
