/*
 * Puts together the one-line messages that a FileError carries; Refused hands the error back for
 * its caller to throw, while the two host path functions throw it themselves.
 */
#include "toolkit/errors.h"

namespace toolkit {

std::string ShownName(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    // Where plain char is signed, 0xE9 would compare as -23, below 0x20, and an accented letter
    // would become "?".
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return shown;
}

FileError FileError::Refused(const std::string& operation, const std::string& dos_name,
                             const std::string& host_path, const std::string& reason,
                             const std::string& detail) {
  std::string message = "cannot " + operation + " " + ShownName(dos_name);
  // Empty when the name could not be mapped to a host path; the brackets then go too.
  if (!host_path.empty()) message += " (" + ShownName(host_path) + ")";
  if (!detail.empty()) message += " " + detail;
  message += ": " + reason;
  return FileError(message);
}

void RefuseHostOperation(const std::string& operation, const std::filesystem::path& path,
                         std::error_code error, std::string_view what) {
  std::string named = what.empty() ? path.string() : std::string(what) + " " + path.string();
  throw FileError("cannot " + operation + " " + named + ": " + error.message());
}

void CheckHostOperation(const std::string& operation, const std::filesystem::path& path,
                        std::error_code error, std::string_view what) {
  // An error code of zero tests false, so after success this simply returns.
  if (error) RefuseHostOperation(operation, path, error, what);
}

}  // namespace toolkit
