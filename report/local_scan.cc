#include <algorithm>
#include <optional>
#include <vector>

#include "hostcfg/database_cfg_format.h"
#include "report/pass_progress.h"
#include "report/stages.h"
#include "report/work_threads.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;
namespace database_cfg = hostcfg::database_cfg;

constexpr auto kAreaRecordLength = static_cast<std::int64_t>(database_cfg::kRecordLength);

void ScanLocalAreas(hostcfg::Session& session, Run& run) {
  toolkit::Files& files = session.files;
  const hostcfg::Host& host = session.host;
  toolkit::BoardFile areas =
      files.OpenFile(PathIn(host.Paths.MainDirectory(), "database.cfg"), toolkit::FileMode::kRandom,
                     toolkit::FileAccess::kRead, kReadChannel, kAreaRecordLength);
  std::int64_t length = areas.Length();
  std::int64_t records = length / kAreaRecordLength;  // a trailing partial record is not read
  PassProgress progress(session.console, toolkit::kWorkTop, 5, "Pass 3 of 3    ", length,
                        kAreaRecordLength);
  // The board's own marks, all of one node with no other between, may go in any order: in
  // order of number, each once, they go through the table from one end to the other.
  std::vector<std::int32_t> own;
  // The area files' names first, so that the files can be opened ahead of the scan.
  std::vector<std::string> bases, area_files;
  for (std::int64_t r = 1; r <= records; ++r) {
    std::string record = areas.GetRecord(r);
    bases.push_back(toolkit::TrimRight(
        record.substr(database_cfg::kBaseNameOffset, database_cfg::kBaseNameWidth)));
    area_files.push_back(PathIn(host.Paths.AreaFilesDirectory(), bases.back() + ".NET"));
  }
  // On two cores the reading of the previous quorl.json goes on beside the scan, and an opener
  // would only take turns with the two.
  auto scan_ahead =
      files.OpenAhead(area_files, OpensAhead(), toolkit::Files::AheadReading::kSmallFilesWhole);
  for (std::int64_t r = 1; r <= records; ++r) {
    progress.Show(r);
    const std::string& base = bases[static_cast<std::size_t>(r - 1)];
    const std::string& area_file = area_files[static_cast<std::size_t>(r - 1)];
    std::optional<toolkit::BoardFile> area = files.OpenIfExists(
        area_file, toolkit::FileMode::kInput, toolkit::FileAccess::kRead, kSecondReadChannel);
    if (!area) {
      run.areas_without_file.push_back(base);
      continue;
    }
    while (!area->AtEnd()) {
      std::string line = area->ReadLine();
      double network = toolkit::NumberFromText(toolkit::TextBefore(line, "="));
      if (network != host.NetworkId) continue;
      std::int32_t sub = toolkit::ToLong(toolkit::NumberFromText(toolkit::TextAfter(line, "=")));
      own.push_back(sub);
    }
    area->Close();
  }
  scan_ahead.End();
  areas.Close();
  own.insert(own.end(), {100, 101, 102});
  std::sort(own.begin(), own.end());
  own.erase(std::unique(own.begin(), own.end()), own.end());
  for (std::int32_t number : own) run.subs.MarkNumber(number, run.OwnNode);
}

}  // namespace report
