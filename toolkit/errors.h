// The two ways a run can stop early. Nothing else in the system throws.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace toolkit {

// A name taken from a board file (a file or area name, a path), as a message shows it: each
// control byte (codes 0 to 31 and 127) becomes "?", so that a name holding escape codes
// cannot drive the operator's terminal; every other byte stays.
std::string ShownName(std::string_view name);

// One of the system's fatal conditions; what() is the exact message line.
class Fatal : public std::runtime_error {
 public:
  explicit Fatal(const std::string& message) : std::runtime_error(message) {}
};

// A file operation that the file system refused, naming the operation, the name the
// program used, the host path and the system's reason.
class FileError : public std::runtime_error {
 public:
  explicit FileError(const std::string& message) : std::runtime_error(message) {}
  // "cannot <operation> <dos name> (<host path>)[ <detail>]: <reason>", the two names as
  // ShownName shows them.
  static FileError Refused(const std::string& operation, const std::string& dos_name,
                           const std::string& host_path, const std::string& reason,
                           const std::string& detail = "");
};

// A refused operation on a host path that has no DOS name (a folder of the mailer's, a packet
// in the inbound): throws "cannot <operation> [<what> ]<path>: <reason>", where `what` says
// what the file is to the operator ("busy flag") and is left out when empty.
[[noreturn]] void RefuseHostOperation(const std::string& operation,
                                      const std::filesystem::path& path, std::error_code error,
                                      std::string_view what = {});
// RefuseHostOperation when `error` says the operation was refused.
void CheckHostOperation(const std::string& operation, const std::filesystem::path& path,
                        std::error_code error, std::string_view what = {});

}  // namespace toolkit
