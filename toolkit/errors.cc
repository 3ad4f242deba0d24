#include "toolkit/errors.h"

namespace toolkit {

FileError FileError::Refused(const std::string& operation, const std::string& dos_name,
                             const std::string& host_path, const std::string& reason,
                             const std::string& detail) {
  std::string message = "cannot " + operation + " " + dos_name;
  if (!host_path.empty()) message += " (" + host_path + ")";
  if (!detail.empty()) message += " " + detail;
  message += ": " + reason;
  return FileError(message);
}

}  // namespace toolkit
