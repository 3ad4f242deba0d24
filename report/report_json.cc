#include "report/report_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "report/work_file_format.h"
#include "toolkit/cp437.h"
#include "toolkit/text.h"

namespace report {

namespace {

// The width the text report gives a name; the JSON shows the name as the report does.
constexpr std::size_t kNameWidth = 66;

void AppendEscaped(std::string& out, std::string_view utf8) {
  out += '"';
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
      continue;
    }
    out += c;
  }
  out += '"';
}

// A name from a board file, bytes of code page 437, as a JSON string.
void AppendBoardText(std::string& out, std::string_view bytes) {
  AppendEscaped(out, toolkit::Utf8FromCp437(bytes));
}

Section SectionNamed(std::string_view key, JsonReader& reader) {
  for (const SectionNames& names : kSections) {
    if (names.key == key) return names.section;
  }
  throw JsonError("\"" + std::string(key) + "\" names no section", reader.offset());
}

std::int16_t NodeNumber(std::int64_t node, std::size_t at) {
  if (node < -32768 || node > 32767) throw JsonError("a node number out of range", at);
  return static_cast<std::int16_t>(node);
}

// An area as a walk of the report reads it.
struct AreaRead {
  std::int32_t number = 0;
  Section section = Section::kNone;
  std::uint64_t node_hash = 0;  // its nodes' NodeHash
};

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One area of a quorl.json in the form this program writes it,
//   {"number": 5, "name": "Five", "nodes": [1, 12], "own": true}
// with any blanks between its parts, read in place: its number and its nodes' count and hash,
// without a string or a list made for it (a board's report lists millions of nodes). An area
// in any other form (members in another order or more of them, an escape in its name, a
// number out of range or out of form) is left to the reader's careful way, which reads it or
// says what is wrong and where; so is one that runs past the text at hand.
class QuickArea {
 public:
  enum class Outcome { kRead, kOtherForm, kCutShort };

  // From the start of `text`: the area, after its comma unless it is the array's first.
  // `used` is how many bytes it took.
  Outcome Read(std::string_view text, bool first, AreaRead& area, std::size_t& used) {
    at_ = text.data();
    end_ = text.data() + text.size();
    if (!first && !(Blanks() && Take(','))) return Stopped();
    if (!(Blanks() && Take('{') && Key("\"number\"") && Blanks())) return Stopped();
    std::int64_t number = 0;
    if (!Whole(10, number) || number < INT32_MIN || number > INT32_MAX) return Stopped();
    area.number = static_cast<std::int32_t>(number);
    if (!(Next() && Key("\"name\"") && Blanks() && Name())) return Stopped();
    if (!(Next() && Key("\"nodes\"") && Blanks() && Take('[') && Nodes(area))) return Stopped();
    if (!(Next() && Key("\"own\"") && Blanks())) return Stopped();
    if (!(Word("true") || Word("false"))) return Stopped();
    if (!(Blanks() && Take('}'))) return Stopped();
    used = static_cast<std::size_t>(at_ - text.data());
    return Outcome::kRead;
  }

 private:
  // Far enough from the end of the text at hand that no part of the form was cut off there.
  static constexpr std::ptrdiff_t kLongestPart = 16;
  Outcome Stopped() const {
    return end_ - at_ < kLongestPart ? Outcome::kCutShort : Outcome::kOtherForm;
  }
  // Passes over blanks: whether anything follows them.
  bool Blanks() {
    while (at_ < end_ && IsBlank(*at_)) ++at_;
    return at_ < end_;
  }
  bool Take(char wanted) {
    if (at_ == end_ || *at_ != wanted) return false;
    ++at_;
    return true;
  }
  bool Word(std::string_view word) {
    if (end_ - at_ < static_cast<std::ptrdiff_t>(word.size()) ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }
  // A member's name and its colon, after blanks.
  bool Key(std::string_view quoted) { return Blanks() && Word(quoted) && Blanks() && Take(':'); }
  // The comma after a member, and blanks.
  bool Next() { return Blanks() && Take(','); }
  // A whole number of at most `most` digits, without a leading zero, fraction or exponent.
  bool Whole(std::ptrdiff_t most, std::int64_t& value) {
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    const char* digits = at_;
    std::int64_t whole = 0;
    while (at_ < end_ && IsDigit(*at_)) {
      if (at_ - digits == most) return false;
      whole = whole * 10 + (*at_++ - '0');
    }
    if (at_ == digits || at_ == end_) return false;
    if (*digits == '0' && at_ - digits > 1) return false;
    if (*at_ == '.' || *at_ == 'e' || *at_ == 'E') return false;
    value = negative ? -whole : whole;
    return true;
  }
  // A string without escapes or control characters: the name, which a digest does not need.
  bool Name() {
    if (!Take('"')) return false;
    const void* quote = std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_));
    if (quote == nullptr) {
      at_ = end_;  // it ends beyond the text at hand, or nowhere
      return false;
    }
    const char* close = static_cast<const char*>(quote);
    for (const char* c = at_; c < close; ++c) {
      if (*c == '\\' || static_cast<unsigned char>(*c) < 0x20) return false;
    }
    at_ = close + 1;
    return true;
  }
  // The nodes after the list's '[', through its ']': "1, 2, 3]" and nothing else.
  bool Nodes(AreaRead& area) {
    const void* found = std::memchr(at_, ']', static_cast<std::size_t>(end_ - at_));
    if (found == nullptr) {
      at_ = end_;  // it ends beyond the text at hand, or nowhere
      return false;
    }
    // The ']' ends every run of digits below, so no read passes it.
    const char* close = static_cast<const char*>(found);
    std::uint64_t hash = 0;
    for (const char* at = at_; at != close;) {  // "[]" has none; any other, one or more
      const bool negative = *at == '-';
      const char* digits = at + (negative ? 1 : 0);
      std::int32_t node = 0;
      at = digits;
      while (IsDigit(*at) && at - digits <= 5) node = node * 10 + (*at++ - '0');
      // One to five digits, without a leading zero, the node in range.
      const std::ptrdiff_t length = at - digits;
      if (length == 0 || length > 5 || (length > 1 && *digits == '0')) return false;
      if (negative) node = -node;
      if (node < INT16_MIN || node > INT16_MAX) return false;
      hash += NodeHash(static_cast<std::int16_t>(node));
      if (at == close) break;
      // ", " and another node: "1, ]" is no list.
      if (at[0] != ',' || at[1] != ' ' || at + 2 == close) return false;
      at += 2;
    }
    area.node_hash = hash;
    at_ = close + 1;
    return true;
  }

  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

// Reads the areas that follow in the quick way, each(area) for each, until one is not in
// that form, careful(number) asks for one whole, or the array ends: that one is the careful
// way's.
template <typename Each, typename Careful>
void ReadQuickAreas(JsonReader& reader, Section section, Each& each, Careful& careful) {
  // Text asked for at a time, and the most an area may take: one larger is read the careful
  // way, which never holds a whole area.
  constexpr std::size_t kAhead = 4096;
  constexpr std::size_t kLargestArea = 1 << 20;
  QuickArea quick;
  std::size_t wanted = kAhead;
  for (;;) {
    const std::string_view text = reader.Ahead(wanted);
    const bool whole_rest = text.size() < wanted;  // the text ends within it
    bool first = reader.AtFirstElement();
    std::size_t taken = 0;
    QuickArea::Outcome outcome;
    for (;;) {
      AreaRead area;
      area.section = section;
      std::size_t used = 0;
      outcome = quick.Read(text.substr(taken), first, area, used);
      if (outcome == QuickArea::Outcome::kRead && careful(area.number)) {
        outcome = QuickArea::Outcome::kOtherForm;
      }
      if (outcome != QuickArea::Outcome::kRead) break;
      taken += used;
      first = false;
      each(area);
    }
    reader.TookElements(taken);
    const std::size_t left = text.size() - taken;
    if (outcome == QuickArea::Outcome::kOtherForm || whole_rest || left >= kLargestArea) return;
    // Cut short: more of the text, twice what the area has shown so far, so that a long one
    // is not read again and again.
    wanted = std::max(kAhead, 2 * left);
  }
}

// How a walk reads the areas: each one the careful way, with its name and nodes; the quick
// way where the form allows, for the digests only; or so, except the areas asked for, which
// are read the careful way with their names and nodes.
enum class Walk { kCareful, kDigests, kAskedForWhole };

// Walks a quorl.json, handing each area with its name and nodes to each(area, name, nodes),
// made in place; the name and the nodes' vector are the same ones each time. The area's
// node_hash is its nodes'. Read the quick way (or without them, kDigests), an area has no name
// and no nodes. careful(number) says whether an area of kAskedForWhole is asked for.
template <typename Each, typename Careful>
void WalkReport(JsonReader& reader, PreviousReport& report, Each each, Walk walk, Careful careful) {
  const bool digests_only = walk == Walk::kDigests;
  bool has_sections = false;
  std::vector<std::int16_t> nodes;
  std::string name;
  auto quick_each = [&](AreaRead& area) {
    name.clear();
    nodes.clear();
    each(area, name, nodes);
  };
  auto read_areas = [&](Section section) {
    reader.BeginArray();
    for (;;) {
      if (walk != Walk::kCareful) ReadQuickAreas(reader, section, quick_each, careful);
      if (!reader.NextElement()) break;
      AreaRead area;
      area.section = section;
      nodes.clear();
      name.clear();
      bool has_number = false;
      std::size_t at = reader.offset();
      reader.BeginObject();
      std::string key;
      while (reader.NextMember(key)) {
        if (key == "number") {
          std::size_t number_at = reader.offset();
          std::int64_t number = reader.Integer();
          if (number < INT32_MIN || number > INT32_MAX) {
            throw JsonError("an area number out of range", number_at);
          }
          area.number = static_cast<std::int32_t>(number);
          has_number = true;
        } else if (key == "name") {
          name = reader.String();
          if (digests_only) name.clear();
        } else if (key == "nodes") {
          reader.BeginArray();
          reader.IntegerElements([&](std::int64_t node, std::size_t node_at) {
            const std::int16_t number = NodeNumber(node, node_at);
            area.node_hash += NodeHash(number);
            if (!digests_only) nodes.push_back(number);
          });
        } else {
          reader.Skip();
        }
      }
      if (!has_number) throw JsonError("an area has no number", at);
      each(area, name, nodes);
    }
  };
  ReadFormat(reader);
  std::string key;
  while (reader.NextMember(key)) {
    if (key == "network") {
      std::size_t at = reader.offset();
      std::int64_t network = reader.Integer();
      if (network < -32768 || network > 32767) throw JsonError("a network out of range", at);
      report.network = static_cast<int>(network);
    } else if (key == "time") {
      report.time = reader.String();
    } else if (key == "sections") {
      has_sections = true;
      reader.BeginArray();
      while (reader.NextElement()) {
        Section section = Section::kNone;
        reader.BeginObject();
        std::string member;
        while (reader.NextMember(member)) {
          if (member == "key") {
            section = SectionNamed(reader.String(), reader);
          } else if (member == "areas") {
            if (section == Section::kNone) {
              throw JsonError("a section's areas come before its \"key\"", reader.offset());
            }
            read_areas(section);
          } else {
            reader.Skip();
          }
        }
      }
    } else {
      reader.Skip();
    }
  }
  reader.End();
  if (!has_sections) throw JsonError("it has no \"sections\"", reader.offset());
}

}  // namespace

void ReadFormat(JsonReader& reader) {
  reader.BeginObject();
  std::string key;
  // The format comes first, as the program writes it: any other file is told at once.
  if (!reader.NextMember(key) || key != "format") {
    throw JsonError("it does not begin with \"format\": \"" + std::string(kJsonFormat) + "\"", 0);
  }
  std::size_t at = reader.offset();
  if (reader.String() != kJsonFormat) {
    throw JsonError("its \"format\" is not \"" + std::string(kJsonFormat) + "\"", at);
  }
}

Section PreviousReport::SectionAt(std::size_t place) const {
  auto after = std::upper_bound(section_starts.begin(), section_starts.end(), place,
                                [](std::size_t at, const std::pair<std::size_t, Section>& start) {
                                  return at < start.first;
                                });
  return after == section_starts.begin() ? Section::kNone : std::prev(after)->second;
}

PreviousReport ReadReportJson(JsonReader& reader, AreaNames names) {
  PreviousReport report;
  report.names_kept = names == AreaNames::kKept;
  WalkReport(
      reader, report,
      [&](AreaRead& area, std::string& name, std::vector<std::int16_t>&) {
        if (report.section_starts.empty() || report.section_starts.back().second != area.section) {
          report.section_starts.emplace_back(report.areas.size(), area.section);
        }
        if (report.names_kept) {
          name.resize(std::min<std::size_t>(name.size(), UINT16_MAX));
          report.name_spans.emplace_back(static_cast<std::uint32_t>(report.names.size()),
                                         static_cast<std::uint16_t>(name.size()));
          report.names += name;
        }
        report.areas.emplace_back(area.number, area.node_hash);
      },
      report.names_kept ? Walk::kCareful : Walk::kDigests, [](std::int32_t) { return false; });
  return report;
}

PreviousReport ReadReportJson(std::string_view text) {
  JsonReader reader(text);
  return ReadReportJson(reader);
}

AreasAgain ReadAgain(JsonReader& reader, const std::unordered_set<std::size_t>& places,
                     const std::unordered_set<std::int32_t>& numbers) {
  AreasAgain again;
  PreviousReport ignored;
  std::size_t place = 0;
  // The first entry of a number stands for them all.
  auto nodes_asked = [&](std::int32_t number) {
    return numbers.contains(number) && !again.node_lists.contains(number);
  };
  WalkReport(
      reader, ignored,
      [&](AreaRead& area, std::string& name, std::vector<std::int16_t>& nodes) {
        if (places.contains(place)) {
          name.resize(std::min<std::size_t>(name.size(), UINT16_MAX));
          again.names.emplace(place, name);
        }
        if (nodes_asked(area.number)) again.node_lists.emplace(area.number, nodes);
        ++place;
      },
      Walk::kAskedForWhole,
      [&](std::int32_t number) { return places.contains(place) || nodes_asked(number); });
  return again;
}

std::string ChangeLine(const Change& change) {
  std::string area = "area " + std::to_string(change.number) + " " + change.name;
  switch (change.kind) {
    case Change::Kind::kCame:
      return "new " + area + ", carried " + std::string(NamesOf(change.to).words);
    case Change::Kind::kWent:
      return "gone " + area + ", carried " + std::string(NamesOf(change.from).words) + " before";
    case Change::Kind::kMoved:
      return area + " moved: carried " + std::string(NamesOf(change.from).words) + " before, " +
             std::string(NamesOf(change.to).words) + " now";
    case Change::Kind::kBegan:
      return "node " + std::to_string(change.node) + " began carrying " + area;
    case Change::Kind::kStopped:
      return "node " + std::to_string(change.node) + " stopped carrying " + area;
  }
  return area;
}

namespace {

// Compares each area of the run, the first entry of each number, with the previous report.
class Comparison {
 public:
  explicit Comparison(const Previous* previous) : previous_(previous) {
    if (previous_ == nullptr) return;
    const auto& areas = previous_->report.areas;
    seen_.assign(areas.size(), false);
    by_number_.reserve(areas.size());
    std::uint32_t place = 0;
    for (const KnownArea& area : areas) by_number_.push_back({area.number(), place++});
    std::sort(by_number_.begin(), by_number_.end());
    // Later entries of a number are its first's: they neither come nor go by themselves.
    for (std::size_t k = 1; k < by_number_.size(); ++k) {
      if (by_number_[k].first == by_number_[k - 1].first) seen_[by_number_[k].second] = true;
    }
  }

  // An area of the run: its number and digest, its name and nodes asked for only when it
  // changed.
  template <typename NameOf, typename NodesOf>
  void Area(std::int32_t number, const AreaDigest& area, NameOf name_of, NodesOf nodes_of) {
    if (previous_ == nullptr) return;
    const Section section = area.section;
    // The first entry of each number stands for them all. Most areas stand where they
    // stood, after the one before: that place is tried first. An entry there not yet seen is
    // its number's first, as every later one was marked seen.
    const std::deque<KnownArea>& areas = previous_->report.areas;
    std::uint32_t place = next_place_;
    if (place >= areas.size() || areas[place].number() != number || seen_[place]) {
      auto found = std::lower_bound(by_number_.begin(), by_number_.end(),
                                    std::pair<std::int32_t, std::uint32_t>(number, 0));
      if (found == by_number_.end() || found->first != number) {
        if (came_.insert(number).second) {
          changes_.push_back({Change::Kind::kCame, number, name_of(), Section::kNone, section, 0});
        }
        return;
      }
      if (seen_[found->second]) return;
      place = found->second;
    }
    seen_[place] = true;
    next_place_ = place + 1;
    const KnownArea& before = areas[place];
    const Section before_section = previous_->report.SectionAt(place);
    if (before_section != section) {
      changes_.push_back({Change::Kind::kMoved, number, name_of(), before_section, section, 0});
    }
    if (area.node_hash != before.node_hash()) {
      changed_nodes_.push_back({number, name_of(), nodes_of()});
    }
  }

  // Every change, the areas that went among them: areas first, then their nodes, for which
  // the previous report is read again.
  std::vector<Change> Changes() {
    if (previous_ == nullptr) return {};
    const PreviousReport& report = previous_->report;
    // The names of the areas gone and the nodes they had of those whose nodes changed, in one
    // reading again.
    std::unordered_set<std::size_t> gone_places;
    for (std::size_t k = 0; k < seen_.size() && !report.names_kept; ++k) {
      if (!seen_[k]) gone_places.insert(k);
    }
    std::unordered_set<std::int32_t> changed_numbers;
    for (const ChangedNodes& area : changed_nodes_) changed_numbers.insert(area.number);
    AreasAgain again;
    if (!gone_places.empty() || !changed_numbers.empty()) {
      JsonReader reader(previous_->read_again());
      again = ReadAgain(reader, gone_places, changed_numbers);
    }
    for (std::size_t k = 0; k < seen_.size(); ++k) {
      if (seen_[k]) continue;
      changes_.push_back({Change::Kind::kWent, report.areas[k].number(),
                          report.names_kept ? std::string(report.NameAt(k)) : again.names[k],
                          report.SectionAt(k), Section::kNone, 0});
    }
    NodeChanges(again.node_lists);
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change& a, const Change& b) { return a.kind < b.kind; });
    return std::move(changes_);
  }

 private:
  struct ChangedNodes {
    std::int32_t number;
    std::string name;
    std::vector<std::int16_t> nodes;
  };
  static std::size_t Slot(std::int16_t node) {
    return static_cast<std::size_t>(std::int32_t(node) + 32768);
  }

  void NodeChanges(std::unordered_map<std::int32_t, std::vector<std::int16_t>>& lists) {
    if (changed_nodes_.empty()) return;
    // Which nodes are in each list, by a mark per node of this area's round: an area may
    // have thousands.
    std::vector<std::uint32_t> before(65536, 0), now(65536, 0);
    std::uint32_t round = 0;
    for (const ChangedNodes& area : changed_nodes_) {
      const std::vector<std::int16_t>& before_nodes = lists[area.number];
      ++round;
      for (std::int16_t node : before_nodes) before[Slot(node)] = round;
      for (std::int16_t node : area.nodes) {
        now[Slot(node)] = round;
        if (before[Slot(node)] != round) {
          changes_.push_back(
              {Change::Kind::kBegan, area.number, area.name, Section::kNone, Section::kNone, node});
        }
      }
      for (std::int16_t node : before_nodes) {
        if (now[Slot(node)] != round) {
          changes_.push_back({Change::Kind::kStopped, area.number, area.name, Section::kNone,
                              Section::kNone, node});
        }
      }
    }
  }

  const Previous* previous_;
  std::vector<std::pair<std::int32_t, std::uint32_t>> by_number_;  // sorted
  std::vector<bool> seen_;
  std::uint32_t next_place_ = 0;  // after the place of the area last compared
  std::unordered_set<std::int32_t> came_;
  std::vector<Change> changes_;
  std::vector<ChangedNodes> changed_nodes_;
};

void AppendChange(std::string& out, const Change& change) {
  static constexpr std::string_view kKinds[] = {"came", "went", "moved", "began", "stopped"};
  out += "    {\"change\": \"";
  out += kKinds[static_cast<std::size_t>(change.kind)];
  out += "\", \"number\": " + std::to_string(change.number) + ", \"name\": ";
  AppendEscaped(out, change.name);
  auto section = [&](const char* key, Section value) {
    out += std::string(", \"") + key + "\": \"" + std::string(NamesOf(value).key) + "\"";
  };
  switch (change.kind) {
    case Change::Kind::kCame:
      section("section", change.to);
      break;
    case Change::Kind::kWent:
      section("section", change.from);
      break;
    case Change::Kind::kMoved:
      section("from", change.from);
      section("to", change.to);
      break;
    case Change::Kind::kBegan:
    case Change::Kind::kStopped:
      out += ", \"node\": " + std::to_string(change.node);
      break;
  }
  out += "}";
}

}  // namespace

void AppendJsonHead(std::string& out, const JsonFacts& facts) {
  out += "{\n  \"format\": ";
  AppendEscaped(out, kJsonFormat);
  out += ",\n  \"network\": " + std::to_string(facts.network) + ",\n  \"board\": ";
  AppendBoardText(out, facts.board);
  out += ",\n  \"time\": ";
  AppendEscaped(out, facts.time);
  out += ",\n  \"own_node\": " + std::to_string(facts.own_node) + ",\n  \"sections\": [";
}

void AppendJsonSectionHead(std::string& out, const SectionNames& names, bool first_section) {
  out += first_section ? "\n" : ",\n";
  out += "    {\n      \"key\": \"";
  out += names.key;
  out += "\",\n      \"title\": \"";
  out += names.heading;
  out += "\",\n      \"areas\": [";
}

void AppendJsonSectionEnd(std::string& out, bool any_area) {
  out += any_area ? "\n      ]\n    }" : "]\n    }";
}

std::string JsonName(std::string_view board_name) {
  std::string_view shown = board_name.substr(0, kNameWidth);
  std::size_t end = shown.find_last_not_of(' ');
  return toolkit::Utf8FromCp437(end == std::string_view::npos ? std::string_view()
                                                              : shown.substr(0, end + 1));
}

void AppendJsonAreaHead(std::string& out, bool first_of_section, std::int32_t number,
                        std::string_view board_name) {
  out += first_of_section ? "\n        {\"number\": " : ",\n        {\"number\": ";
  char digits[16];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
  out += ", \"name\": ";
  AppendEscaped(out, JsonName(board_name));
  out += ", \"nodes\": [";
}

void AppendJsonAreaEnd(std::string& out, bool own) {
  out += own ? "], \"own\": true}" : "], \"own\": false}";
}

std::vector<Change> WriteJsonEnd(const Run& run, toolkit::BoardFile& work, JsonPass& pass,
                                 const Previous* previous) {
  const JsonFacts& facts = pass.facts;
  Comparison comparison(previous);
  if (previous != nullptr) {
    for (const AreaDigest& area : pass.areas) {
      comparison.Area(
          run.subs.SubNumber(area.entry), area,
          [&] { return JsonName(work_file::Name(work.GetRecord(std::int64_t(area.entry)))); },
          [&] { return run.subs.Carriers(area.entry); });
    }
  }
  // Put out in blocks.
  constexpr std::size_t kBlock = 256 * 1024;
  std::string out;
  auto put_out = [&](bool always) {
    if (out.size() < kBlock && !always) return;
    pass.file.WriteText(out);
    out.clear();
  };
  out += "\n  ],\n  \"did_without\": {\n    \"files\": [";
  for (std::size_t k = 0; k < facts.did_without.files.size(); ++k) {
    if (k > 0) out += ", ";
    AppendBoardText(out, facts.did_without.files[k]);
  }
  out += "],\n    \"nodes_without_file\": [";
  for (std::size_t k = 0; k < facts.did_without.nodes_without_file.size(); ++k) {
    if (k > 0) out += ", ";
    out += std::to_string(facts.did_without.nodes_without_file[k]);
    put_out(false);
  }
  out += "],\n    \"areas_without_file\": [";
  for (std::size_t k = 0; k < facts.did_without.areas_without_file.size(); ++k) {
    if (k > 0) out += ", ";
    AppendBoardText(out, facts.did_without.areas_without_file[k]);
    put_out(false);
  }
  out += "]\n  },\n  \"changes_since\": ";
  if (previous != nullptr) {
    AppendEscaped(out, previous->report.time);
  } else {
    out += "null";
  }
  std::vector<Change> changes = comparison.Changes();
  out += ",\n  \"changes\": [";
  for (std::size_t k = 0; k < changes.size(); ++k) {
    out += k == 0 ? "\n" : ",\n";
    AppendChange(out, changes[k]);
    put_out(false);
  }
  out += changes.empty() ? "]\n}\n" : "\n  ]\n}\n";
  put_out(true);
  return changes;
}

}  // namespace report
