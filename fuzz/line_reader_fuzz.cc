// The text line reader and the record and byte reads on a file holding any bytes: every
// line shape, code 26, NUL bytes, records cut short.
#include <cstdlib>
#include <filesystem>

#include "fuzz/fuzz_board.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/test_support.h"
#include "toolkit/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::ScopedTempDir* dir = new testing_support::ScopedTempDir();
  std::string_view bytes = fuzzing::AsText(data, size);
  testing_support::WriteFile(dir->path() / "input.txt", bytes);
  platform::RealFileSystem file_system;
  platform::DosPaths paths(file_system, dir->path(),
                           [](const std::string&) { return std::nullopt; });
  platform::FixedClock clock;
  toolkit::Files files(file_system, paths, clock, "FUZZ");
  std::string name = (dir->path() / "input.txt").string();
  files.OpenDirect(name, "INPUT", "READ", 1, 0);
  std::size_t taken = 0;
  while (!files.AtEnd(1)) {
    std::string line = files.ReadLine(1);
    taken += line.size();
    if (taken > size) std::abort();  // a line holds only bytes of the file
  }
  files.Close(1);
  files.OpenDirect(name, "RANDOM", "READ", 1, 7);
  for (std::int64_t r = 1; r <= files.Length(1) / 7 + 1; ++r) {
    if (files.GetRecord(1, r).size() != 7) std::abort();
  }
  files.Close(1);
  return 0;
}
