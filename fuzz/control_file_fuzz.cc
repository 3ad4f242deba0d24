// The resource lock on a control.dat of any bytes: the first two bytes are the line count
// of main.cfg (corrected by the set-up as a line program's start does), the third picks the
// line (up to two beyond the count), the next two are the resource mask; the rest is the
// control file. OpenControlFile, AcquireResource and ReleaseResource run in turn; the claim
// touches only the line's own record and the records the file lacked.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "line/line_fixture.h"
#include "line/resource_lock.h"

namespace {

namespace control_dat = hostcfg::control_dat;

std::string RecordOf(const std::string& file, std::int64_t number) {
  std::size_t at = static_cast<std::size_t>((number - 1) * control_dat::kRecordLength);
  if (at >= file.size()) return {};
  return file.substr(at, static_cast<std::size_t>(control_dat::kRecordLength));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  std::string_view bytes = fuzzing::AsText(data, size);
  line::test_support::LineFixture f;
  f.board.Settings({.LineCount = toolkit::ReadInt16(bytes, 0)});
  std::string control(bytes.substr(5));
  f.board.File("CTRL/control.dat", control);
  const std::filesystem::path control_path = f.Main() / "CTRL" / "control.dat";
  std::int16_t mask = toolkit::ReadInt16(bytes, 3);
  fuzzing::RunAllowingToolkitErrors([&] {
    f.Start();
    const std::int64_t last = std::int64_t(line::LineCount(f.line.board)) + 1;
    f.line.NodeNumber = static_cast<std::int16_t>(std::uint8_t(bytes[2]) % (last + 2));
    const std::int64_t own = std::int64_t(f.line.NodeNumber) + 1;

    std::int16_t records = line::OpenControlFile(f.line).records;
    fuzzing::Require(records >= last);
    std::string before = testing_support::ReadFile(control_path);
    fuzzing::Require(before.size() >= std::size_t(last * control_dat::kRecordLength));

    bool claimed = line::AcquireResource(f.line, mask);
    std::string after = testing_support::ReadFile(control_path);
    std::int16_t bits = toolkit::ReadInt16(RecordOf(after, own), control_dat::kResourceBitsOffset);
    if (claimed) fuzzing::Require((bits & mask) == mask);
    for (std::int64_t number = 1; number <= last; ++number) {
      if (number != own) fuzzing::Require(RecordOf(after, number) == RecordOf(before, number));
    }

    line::ReleaseResource(f.line, mask);
    std::string released = testing_support::ReadFile(control_path);
    bits = toolkit::ReadInt16(RecordOf(released, own), control_dat::kResourceBitsOffset);
    fuzzing::Require((bits & mask & 0xFF) == 0);
    for (std::int64_t number = 1; number <= last; ++number) {
      if (number != own) fuzzing::Require(RecordOf(released, number) == RecordOf(after, number));
    }
  });
  return 0;
}
