/*
 * Builds the directories, drive mappings, clock and file layer of a test session, relying on
 * members being initialised in the order the struct declares them.
 */
#include "tests/test_session.h"

namespace testing_support {
namespace {

std::filesystem::path MadeFolder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

std::vector<std::pair<std::string, std::string>> DriveVariables(
    const std::filesystem::path& root, const std::vector<std::pair<char, std::string>>& drives) {
  std::vector<std::pair<std::string, std::string>> variables;
  for (const auto& [letter, folder] : drives) {
    // With root /tmp/t, drive C with an empty folder maps to /tmp/t, and drive D with folder X to
    // /tmp/t/X.
    std::filesystem::path mapped = folder.empty() ? root : root / folder;
    variables.emplace_back(std::string("KOVA_DRIVE_") + letter, mapped.string());
  }
  return variables;
}

}  // namespace

// drive_variables is filled before paths needs Environment(), and start exists before cwd enters
// it. On destruction cwd goes before temp, so the process leaves the directory before its removal.
TestSession::TestSession(const SessionSetup& setup)
    : start(MadeFolder(setup.start.empty() ? temp.path() : temp.path() / setup.start)),
      drive_variables(DriveVariables(temp.path(), setup.drives)),
      paths(file_system, start, Environment()),
      clock(setup.now, setup.clock_step),
      files(file_system, paths, clock, setup.short_name) {
  if (setup.enter) cwd.emplace(start);
}

platform::DosPaths::Environment TestSession::Environment() const {
  // The lambda holds its own copy of the list, so it doesn't depend on the session's lifetime.
  return [variables = drive_variables](const std::string& name) -> std::optional<std::string> {
    for (const auto& [key, value] : variables) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
}

}  // namespace testing_support
