// The previous run's quorl.json, which anyone may have put in the network's folder: read as a
// report, and walked whole by the reader underneath. The digests a run reads (names left
// out, areas in this program's form read in place) must be those of the careful reading,
// down to the fault and where it stands; so must the names and nodes read again.
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Each place's name and the hash of its number's first node list: as the careful reading
// gives them, or as the reads again give them.
std::string Again(std::string_view text, bool careful) {
  std::string out;
  try {
    report::PreviousReport report = report::ReadReportJson(text);
    std::unordered_set<std::size_t> places;
    std::unordered_set<std::int32_t> numbers;
    std::unordered_map<std::int32_t, std::uint64_t> first_hash;
    for (std::size_t place = 0; place < report.areas.size(); ++place) {
      places.insert(place);
      numbers.insert(report.areas[place].number());
      first_hash.try_emplace(report.areas[place].number(), report.areas[place].node_hash());
    }
    std::unordered_map<std::size_t, std::string> names;
    std::unordered_map<std::int32_t, std::vector<std::int16_t>> lists;
    if (!careful) {
      report::JsonReader reader(text);
      report::AreasAgain again = report::ReadAgain(reader, places, numbers);
      names = std::move(again.names);
      lists = std::move(again.node_lists);
    }
    for (std::size_t place = 0; place < report.areas.size(); ++place) {
      std::uint64_t hash = 0;
      for (std::int16_t node : lists[report.areas[place].number()]) hash += report::NodeHash(node);
      out += (careful ? std::string(report.NameAt(place)) : names[place]) + " " +
             std::to_string(careful ? first_hash[report.areas[place].number()] : hash) + "\n";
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
  if (Again(text, true) != Again(text, false)) {
    std::fprintf(stderr, "the names or nodes read again differ from the careful reading's\n");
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
