// What a program's session needs in a test, wired once: a fresh temporary directory, the start
// directory below it (made, and the current directory while the session lives), the real file
// system behind a faulty one that breaks only when told to, DOS drives mapped into the
// directory, a settable clock and the file layer on them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/faulty_file_system.h"
#include "tests/test_support.h"
#include "toolkit/files.h"

namespace testing_support {

struct SessionSetup {
  // The start directory, below the temporary one; "" is the temporary directory itself.
  std::string start = "KOVA";
  // Whether the start directory is the current one while the session lives.
  bool enter = true;
  // KOVA_DRIVE_<letter> for each drive: a folder below the temporary directory ("" is the
  // temporary directory itself, so C:\KOVA is the start directory KOVA).
  std::vector<std::pair<char, std::string>> drives = {{'C', ""}};
  platform::DateTime now{1993, 2, 4, 13, 45, 10, 0};
  double clock_step = 0;  // seconds each reading of the clock moves it on
  std::string short_name = "TEST";
};

struct TestSession {
  explicit TestSession(const SessionSetup& setup = {});
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  // The drive variables of the setup, as the DOS paths see them.
  platform::DosPaths::Environment Environment() const;

  ScopedTempDir temp;
  std::filesystem::path start;
  std::vector<std::pair<std::string, std::string>> drive_variables;
  std::optional<ScopedCurrentDirectory> cwd;
  platform::RealFileSystem real_file_system;
  FaultyFileSystem file_system{real_file_system};
  platform::DosPaths paths;
  platform::FixedClock clock;
  toolkit::Files files;
};

}  // namespace testing_support
