// quorl.json, the report for scripts and web pages: the same sections, areas and nodes as
// quorl.txt, names in Unicode, the optional files the run did without, and what changed since
// the previous run's quorl.json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/json_reader.h"
#include "report/sections.h"
#include "report/stages.h"
#include "toolkit/board_file.h"

namespace report {

// The "format" member: a quorl.json of another format is not compared with.
inline constexpr std::string_view kJsonFormat = "quorl report 1";

// One area as a quorl.json lists it: the first entry of its number.
struct KnownArea {
  std::int32_t number = 0;
  Section section = Section::kNone;
  std::string name;                 // UTF-8
  std::vector<std::int16_t> nodes;  // in report order
};

struct PreviousReport {
  int network = 0;
  std::string time;
  std::vector<KnownArea> areas;  // in report order, each number once
};

// Reads the text of a quorl.json. A text that is not JSON, or not such a report, throws
// JsonError saying what is wrong and where.
PreviousReport ReadReportJson(std::string_view text);

struct Change {
  enum class Kind { kCame, kWent, kMoved, kBegan, kStopped };
  Kind kind = Kind::kCame;
  std::int32_t number = 0;
  std::string name;  // UTF-8
  Section from = Section::kNone, to = Section::kNone;
  std::int16_t node = 0;  // began or stopped carrying it
};
// The change as a line of text for the operator, without a line end.
std::string ChangeLine(const Change& change);

// What the run did without, for the summary line and the JSON.
struct DidWithout {
  std::vector<std::string> files;                // DOS names of optional files not there
  std::vector<std::int16_t> nodes_without_file;  // client nodes with no subscription file
  std::vector<std::string> areas_without_file;   // local areas with no .NET file
};

struct JsonFacts {
  int network = 0;
  std::string board;  // bytes, as main.cfg holds the name
  std::string time;   // ISO 8601
  std::int16_t own_node = 0;
  DidWithout did_without;
};

// Writes the JSON of the run's sections to `json` (open for output), the areas' names read
// from the work file, and returns how they differ from `previous` (none without one).
std::vector<Change> WriteReportJson(const Run& run, toolkit::BoardFile& work,
                                    toolkit::BoardFile& json, const JsonFacts& facts,
                                    const PreviousReport* previous);

}  // namespace report
