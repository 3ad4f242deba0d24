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

// Reads a whole file. With `owner_only`, a file that its group or others may read or write is
// refused with std::errc::permission_denied before it is read.
std::error_code ReadWholeFile(const std::filesystem::path& path, bool owner_only,
                              std::string& bytes);

}  // namespace platform
