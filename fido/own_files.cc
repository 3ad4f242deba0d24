/*
 * Names temporary files after the running process and removes those whose process has ended.
 * TemporaryOfThisRun builds the name and ProcessOfTemporary parses it back, so the two must agree
 * on its form.
 */
#include "fido/own_files.h"

#include <charconv>
#include <vector>

#include "platform/process.h"

namespace fido {
namespace {

constexpr std::string_view kTemporaryExtension = ".tmp";

// The process number of a name PREFIX-<process>.tmp; 0 for any other name.
int ProcessOfTemporary(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kTemporaryExtension)) return 0;
  std::string_view digits = name.substr(prefix.size());
  if (!digits.starts_with('-')) return 0;
  // With prefix OUT, OUT-123.tmp has become -123.tmp, 8 bytes; 8 - 1 - 4 = 3 keeps 123.
  digits = digits.substr(1, digits.size() - 1 - kTemporaryExtension.size());
  int process = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), process);
  // An empty or overflowing number sets the error; 12a parses as 12 but stops before the end, so
  // it is refused too.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return process;
}

}  // namespace

std::filesystem::path TemporaryOfThisRun(const std::filesystem::path& folder,
                                         std::string_view prefix) {
  return folder / (std::string(prefix) + "-" + std::to_string(platform::CurrentProcessId()) +
                   std::string(kTemporaryExtension));
}

int RemoveTemporariesOfDeadRuns(toolkit::HostFiles host, const std::filesystem::path& folder,
                                std::string_view prefix) {
  int removed = 0;
  for (const std::string& name : host.List(folder, "folder")) {
    int process = ProcessOfTemporary(name, prefix);
    if (process == 0 || process == platform::CurrentProcessId() || platform::ProcessRuns(process)) {
      continue;
    }
    if (host.RemoveIfThere(folder / name, "temporary file")) ++removed;
  }
  return removed;
}

}  // namespace fido
