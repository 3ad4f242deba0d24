// quorl.json, the report for scripts and web pages: the same sections, areas and nodes as
// quorl.txt, names in Unicode, the optional files the run did without, and what changed since
// the previous run's quorl.json.
#pragma once

#include <cstdint>
#include <deque>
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

// The NodeHash of a list of nodes: the sum of each one's, which does not depend on their
// order: a board's report can name millions of nodes, and only the areas whose nodes changed
// need them. Inline: it is asked for each node of both reports.
inline std::uint64_t NodeHash(std::int16_t node) {
  // splitmix64's finaliser: each node a well-spread number, their sum the list's.
  std::uint64_t x = static_cast<std::uint64_t>(std::int64_t(node) + 32768) + 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// One area as a quorl.json lists it: its number and its nodes' NodeHash. Twelve bytes: a
// board's report lists hundreds of thousands, kept while the run makes its own.
class KnownArea {
 public:
  KnownArea(std::int32_t number, std::uint64_t node_hash)
      : number_(number),
        hash_low_(static_cast<std::uint32_t>(node_hash)),
        hash_high_(static_cast<std::uint32_t>(node_hash >> 32)) {}
  std::int32_t number() const { return number_; }
  std::uint64_t node_hash() const { return std::uint64_t(hash_high_) << 32 | hash_low_; }

 private:
  std::int32_t number_;
  std::uint32_t hash_low_, hash_high_;  // halves, aligned as the number is
};
static_assert(sizeof(KnownArea) == 12);

struct PreviousReport {
  int network = 0;
  std::string time;
  // In report order; a number listed twice stands twice. In blocks, never moved as it grows.
  std::deque<KnownArea> areas;
  // The place in `areas` where each run of one section's areas begins, in report order.
  std::vector<std::pair<std::size_t, Section>> section_starts;
  Section SectionAt(std::size_t place) const;
  bool names_kept = true;  // else names and name_spans are empty
  std::string names;       // UTF-8, one after another
  std::vector<std::pair<std::uint32_t, std::uint16_t>> name_spans;  // in names, by place
  std::string_view NameAt(std::size_t place) const {
    return std::string_view(names).substr(name_spans[place].first, name_spans[place].second);
  }
};

// Reads a quorl.json, the whole text or from a source of its pieces. A text that is not JSON,
// or not such a report, throws JsonError saying what is wrong and where.
// The names can be left out: a run needs only those of the areas gone, read again
// (ReadAgain), and a board's names are megabytes.
enum class AreaNames { kKept, kLeftOut };
PreviousReport ReadReportJson(JsonReader& reader, AreaNames names = AreaNames::kKept);
// Only the format a quorl.json begins with: another program's file is told from its first
// bytes.
void ReadFormat(JsonReader& reader);
PreviousReport ReadReportJson(std::string_view text);
// What is read again of a quorl.json, in one reading: the names of the areas at `places` in
// report order (from 0, the places of PreviousReport::areas), and the nodes of the areas
// numbered `numbers` (the first entry of each).
struct AreasAgain {
  std::unordered_map<std::size_t, std::string> names;
  std::unordered_map<std::int32_t, std::vector<std::int16_t>> node_lists;
};
AreasAgain ReadAgain(JsonReader& reader, const std::unordered_set<std::size_t>& places,
                     const std::unordered_set<std::int32_t>& numbers);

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
  std::uint64_t node_hash = 0;
};
static_assert(sizeof(AreaDigest) == 16);  // one for each area of the report being made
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
