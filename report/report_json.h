// quorl.json, the report for scripts and web pages: the same sections, areas and nodes as
// quorl.txt, names in Unicode, the optional files the run did without, and what changed since
// the previous run's quorl.json.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/json_reader.h"
#include "report/sections.h"
#include "report/stages.h"
#include "toolkit/board_file.h"

namespace report {

// The "format" member: a quorl.json of another format is not compared with.
inline constexpr std::string_view kJsonFormat = "quorl report 1";

// One area as a quorl.json lists it. Its nodes are kept as
// their count and a sum of their hashes, which does not depend on their order: a board's
// report can name millions of nodes, and only the areas whose nodes changed need them.
struct KnownArea {
  std::uint64_t node_hash = 0;
  std::int32_t number = 0;
  std::uint32_t name_at = 0;  // in the report's names
  std::uint32_t node_count = 0;
  std::uint16_t name_size = 0;
  Section section = Section::kNone;
};
static_assert(sizeof(KnownArea) == 24);  // a board's report lists millions
// The NodeHash of a list of nodes: the sum of each one's. Inline: it is asked for each node of
// both reports.
inline std::uint64_t NodeHash(std::int16_t node) {
  // splitmix64's finaliser: each node a well-spread number, their sum the list's.
  std::uint64_t x = static_cast<std::uint64_t>(std::int64_t(node) + 32768) + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

struct PreviousReport {
  int network = 0;
  std::string time;
  std::vector<KnownArea> areas;  // in report order; a number listed twice stands twice
  bool names_kept = true;        // else name_at and name_size are 0, and names empty
  std::string names;             // UTF-8, one after another
  std::string_view NameOf(const KnownArea& area) const {
    return std::string_view(names).substr(area.name_at, area.name_size);
  }
};

// Reads a quorl.json, the whole text or from a source of its pieces. A text that is not JSON,
// or not such a report, throws JsonError saying what is wrong and where.
// The names can be left out: a run needs only those of the areas gone, read again
// (ReadAreaNames), and a board's names are megabytes.
enum class AreaNames { kKept, kLeftOut };
// `expected_areas` makes room for so many areas at once: a list grown step by step holds twice
// its size while it moves.
PreviousReport ReadReportJson(JsonReader& reader, AreaNames names = AreaNames::kKept,
                              std::size_t expected_areas = 0);
// Only the format a quorl.json begins with: another program's file is told from its first
// bytes.
void ReadFormat(JsonReader& reader);
PreviousReport ReadReportJson(std::string_view text);
// The names of the areas at `places` in report order (from 0, the places of
// PreviousReport::areas), read again.
std::unordered_map<std::size_t, std::string> ReadAreaNames(
    JsonReader& reader, const std::unordered_set<std::size_t>& places);
// The nodes of the areas numbered `numbers` (the first entry of each), read again.
std::unordered_map<std::int32_t, std::vector<std::int16_t>> ReadNodeLists(
    JsonReader& reader, const std::unordered_set<std::int32_t>& numbers);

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

// The previous run's quorl.json, and a way to read it again from its start.
struct Previous {
  PreviousReport report;
  std::function<JsonReader::Source()> read_again;
};

// quorl.json as the report pass writes it beside the text report: the head and each
// section's areas, made by the threads that make the report's text, and a digest of each area
// kept, for the comparison with the previous run's once that is read.
struct AreaDigest {
  std::uint32_t entry = 0;  // in the sub table
  Section section = Section::kNone;
  std::uint32_t node_count = 0;
  std::uint64_t node_hash = 0;
};
struct JsonPass {
  toolkit::BoardFile& file;  // open for output
  JsonFacts facts;
  std::vector<AreaDigest> areas = {};  // in report order
};
void AppendJsonHead(std::string& out, const JsonFacts& facts);
void AppendJsonSectionHead(std::string& out, const SectionNames& names, bool first_section);
void AppendJsonSectionEnd(std::string& out, bool any_area);
// An area up to its first node ("nodes": [), and from after its last.
void AppendJsonAreaHead(std::string& out, bool first_of_section, std::int32_t number,
                        std::string_view board_name);
void AppendJsonAreaEnd(std::string& out, bool own);
// An entry's name as quorl.json shows it: as wide as the text report shows it, without its
// trailing blanks, in UTF-8.
std::string JsonName(std::string_view board_name);

// Ends the JSON after its sections: what the run did without and how the areas differ from
// `previous` (none without one), which it returns. Names of areas are read from the work file.
std::vector<Change> WriteJsonEnd(const Run& run, toolkit::BoardFile& work, JsonPass& pass,
                                 const Previous* previous);

}  // namespace report
