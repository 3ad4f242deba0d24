// The four stages of a report run, in the order the run calls them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hostcfg/host_configuration.h"
#include "report/sub_table.h"
#include "report/work_file_format.h"
#include "toolkit/board_file.h"

namespace report {

// The numbers the open trace records for the files of a run.
inline constexpr int kReadChannel = 1;
inline constexpr int kSecondReadChannel = 2;
inline constexpr int kWorkChannel = 3;
inline constexpr int kReportChannel = 5;

// The record length of the work file.
inline constexpr auto kWorkRecordLength = static_cast<std::int64_t>(work_file::kRecordLength);
// The most sub entries a run takes on: sixteen times the million of the benchmark board,
// about 1.3 GB of work file. A list naming more (a range run wild) is refused before the
// table is made.
inline constexpr std::int64_t kMaxSubEntries = 16 * 1024 * 1024;

// What the stages share beyond the host configuration.
struct Run {
  SubTable subs;
  std::int16_t OwnNode = 0;
  // Optional files the run did without, for the closing summary.
  std::vector<std::int16_t> nodes_without_file;  // clients with no subscription file
  std::vector<std::string> areas_without_file;   // local areas with no .NET file
};

// How many entries the report lists in each of its three sections.
struct SectionCounts {
  std::size_t only_you = 0, you_and_clients = 0, only_clients = 0;
};

// One line of subslist.net.
struct ListLine {
  enum class Kind { kOther, kSingle, kRange } kind = Kind::kOther;
  std::int32_t low = 0, high = 0;  // a single line has low == high
  std::string name;
};
ListLine ParseListLine(std::string_view line);

// Pass 1 counts, pass 2 fills the sub table and the work file, which it returns open.
toolkit::BoardFile LoadSubscriptionList(hostcfg::Session& session, Run& run);
// Marks the subs each client node of net.<n> receives.
void ScanClientNodes(hostcfg::Session& session, Run& run);
// Marks the subs the board's own areas carry, and subs 100 to 102.
void ScanLocalAreas(hostcfg::Session& session, Run& run);
struct JsonPass;  // report_json.h
// The three sections of the report, after the banner already in `report`; the names are
// read back from `work`. With `json`, quorl.json's head and sections are written beside them.
SectionCounts WriteReport(const Run& run, toolkit::BoardFile& work, toolkit::BoardFile& report,
                          JsonPass* json = nullptr);

// The per-node subscription file name: node 1234 has y0000001.234.
std::string SubscriptionFileName(std::int16_t node);
// The node of a client= line, or nothing for any other line.
bool IsClientLine(std::string_view line);
std::int16_t ClientNode(std::string_view line);

}  // namespace report
