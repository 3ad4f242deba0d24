// The subscription list: each line parsed, then a whole run on a list of these bytes.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "report/stages.h"

namespace {

// A list that names more entries than this only measures how fast a run is (a range such as
// "100-102105" is one short line), which is the benchmarks' work: it is parsed, not run.
constexpr std::int64_t kMostEntriesRun = 20'000;

std::int64_t EntriesNamed(std::string_view text) {
  std::int64_t entries = 0;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    report::ListLine line = report::ParseListLine(text.substr(0, end));
    if (line.kind != report::ListLine::Kind::kOther && line.high >= line.low) {
      entries += std::int64_t(line.high) - line.low + 1;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  if (EntriesNamed(text) > kMostEntriesRun) return 0;
  fuzzing::ResetBoard();
  fuzzing::Board().Subslist(std::string(text));
  fuzzing::RunQuorl();
  return 0;
}
