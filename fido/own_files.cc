#include "fido/own_files.h"

#include <charconv>
#include <vector>

#include "platform/process.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

constexpr std::string_view kTemporaryExtension = ".tmp";

// The process number of a name PREFIX-<process>.tmp; 0 for any other name.
int ProcessOfTemporary(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kTemporaryExtension)) return 0;
  std::string_view digits = name.substr(prefix.size());
  if (!digits.starts_with('-')) return 0;
  digits = digits.substr(1, digits.size() - 1 - kTemporaryExtension.size());
  int process = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), process);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return process;
}

[[noreturn]] void Refuse(const std::string& operation, const std::string& what,
                         const std::filesystem::path& path, std::error_code error) {
  throw toolkit::FileError("cannot " + operation + " " + what + " " + path.string() + ": " +
                           error.message());
}

}  // namespace

std::filesystem::path TemporaryOfThisRun(const std::filesystem::path& folder,
                                         std::string_view prefix) {
  return folder / (std::string(prefix) + "-" + std::to_string(platform::CurrentProcessId()) +
                   std::string(kTemporaryExtension));
}

int RemoveTemporariesOfDeadRuns(platform::FileSystem& file_system,
                                const std::filesystem::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  if (std::error_code error = file_system.ListFolder(folder, names)) {
    Refuse("list", "folder", folder, error);
  }
  int removed = 0;
  for (const std::string& name : names) {
    int process = ProcessOfTemporary(name, prefix);
    if (process == 0 || process == platform::CurrentProcessId() || platform::ProcessRuns(process)) {
      continue;
    }
    std::error_code error = file_system.Remove(folder / name);
    if (error && error != std::errc::no_such_file_or_directory) {
      Refuse("remove", "temporary file", folder / name, error);
    }
    if (!error) ++removed;
  }
  return removed;
}

std::unique_ptr<platform::File> CreateOwnFile(platform::FileSystem& file_system,
                                              const std::filesystem::path& path,
                                              const std::string& what, bool stale_ours) {
  const platform::OpenOptions create{.access = platform::Access::kReadWrite,
                                     .create = true,
                                     .must_be_new = true,
                                     .no_follow = true};
  std::error_code error;
  std::unique_ptr<platform::File> file = file_system.Open(path, create, error);
  if (!file && error == std::errc::file_exists) {
    // Only a regular file is ours to remove; a link or anything else is refused, named.
    std::error_code found_error;
    bool regular = file_system.Open(path, {.no_follow = true}, found_error) != nullptr;
    if (regular && stale_ours) {
      if (std::error_code removed = file_system.Remove(path)) Refuse("remove", what, path, removed);
      file = file_system.Open(path, create, error);
    } else if (!regular && found_error != std::errc::no_such_file_or_directory) {
      error = found_error;
    }
  }
  if (!file) {
    if (error == std::errc::file_exists) {
      throw toolkit::FileError("cannot create " + what + " " + path.string() +
                               ": another file stands there; nothing was written");
    }
    Refuse("create", what, path, error);
  }
  return file;
}

}  // namespace fido
