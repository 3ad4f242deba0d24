// The previous run's quorl.json, which anyone may have put in the network's folder: read as a
// report, and walked whole by the reader underneath. The digests a run reads (names left
// out, areas in this program's form read in place) must be those of the careful reading,
// down to the fault and where it stands.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_board.h"
#include "report/report_json.h"

namespace {

// What a reading gave: each area's digest, or the fault.
std::string Read(std::string_view text, report::AreaNames names) {
  std::string out;
  try {
    report::JsonReader reader(text);
    report::PreviousReport report = report::ReadReportJson(reader, names);
    out = std::to_string(report.network) + " " + report.time + "\n";
    for (std::size_t place = 0; place < report.areas.size(); ++place) {
      out += std::to_string(report.areas[place].number()) + " " +
             std::to_string(int(report.SectionAt(place))) + " " +
             std::to_string(report.areas[place].node_hash()) + "\n";
    }
  } catch (const report::JsonError& error) {
    out = std::string(error.what()) + " at " + std::to_string(error.offset());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  if (Read(text, report::AreaNames::kKept) != Read(text, report::AreaNames::kLeftOut)) {
    std::fprintf(stderr, "the digests differ from the careful reading's\n");
    std::abort();
  }
  try {
    report::JsonReader reader(text);
    reader.Skip();
    reader.End();
  } catch (const report::JsonError&) {
  }
  return 0;
}
