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
  using toolkit::FileAccess;
  using toolkit::FileMode;
  toolkit::BoardFile text = files.OpenDirect(name, FileMode::kInput, FileAccess::kRead, 1);
  std::size_t taken = 0;
  while (!text.AtEnd()) {
    std::string line = text.ReadLine();
    taken += line.size();
    if (taken > size) std::abort();  // a line holds only bytes of the file
  }
  text.Close();
  toolkit::BoardFile records = files.OpenDirect(name, FileMode::kRandom, FileAccess::kRead, 1, 7);
  for (std::int64_t r = 1; r <= records.Length() / 7 + 1; ++r) {
    if (records.GetRecord(r).size() != 7) std::abort();
  }
  return 0;
}
