#include "report/report_json.h"

#include <algorithm>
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

std::int16_t NodeNumber(JsonReader& reader) {
  std::size_t at = reader.offset();
  std::int64_t node = reader.Integer();
  if (node < -32768 || node > 32767) throw JsonError("a node number out of range", at);
  return static_cast<std::int16_t>(node);
}

void ReadAreas(JsonReader& reader, Section section, PreviousReport& report,
               std::unordered_set<std::int32_t>& numbers) {
  reader.BeginArray();
  while (reader.NextElement()) {
    KnownArea area;
    area.section = section;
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
        area.name = reader.String();
      } else if (key == "nodes") {
        reader.BeginArray();
        while (reader.NextElement()) area.nodes.push_back(NodeNumber(reader));
      } else {
        reader.Skip();
      }
    }
    if (!has_number) throw JsonError("an area has no number", at);
    if (numbers.insert(area.number).second) report.areas.push_back(std::move(area));
  }
}

}  // namespace

PreviousReport ReadReportJson(std::string_view text) {
  JsonReader reader(text);
  PreviousReport report;
  bool format = false, has_sections = false;
  std::unordered_set<std::int32_t> numbers;
  reader.BeginObject();
  std::string key;
  while (reader.NextMember(key)) {
    if (key == "format") {
      std::size_t at = reader.offset();
      if (reader.String() != kJsonFormat) {
        throw JsonError("its \"format\" is not \"" + std::string(kJsonFormat) + "\"", at);
      }
      format = true;
    } else if (!format) {
      // The format comes first, as the program writes it: any other file is told at once.
      throw JsonError("it does not begin with \"format\": \"" + std::string(kJsonFormat) + "\"", 0);
    } else if (key == "network") {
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
            ReadAreas(reader, section, report, numbers);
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
  if (!format) throw JsonError("it is not an object beginning with \"format\"", 0);
  if (!has_sections) throw JsonError("it has no \"sections\"", reader.offset());
  return report;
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
  explicit Comparison(const PreviousReport* previous) : previous_(previous) {
    if (previous_ == nullptr) return;
    seen_.assign(previous_->areas.size(), false);
    for (std::size_t k = 0; k < previous_->areas.size(); ++k) {
      by_number_.emplace(previous_->areas[k].number, k);
    }
  }

  void Area(std::int32_t number, Section section, const std::string& name,
            const std::vector<std::int16_t>& nodes) {
    if (previous_ == nullptr || !done_.insert(number).second) return;
    auto found = by_number_.find(number);
    if (found == by_number_.end()) {
      changes_.push_back({Change::Kind::kCame, number, name, Section::kNone, section, 0});
      return;
    }
    seen_[found->second] = true;
    const KnownArea& before = previous_->areas[found->second];
    if (before.section != section) {
      changes_.push_back({Change::Kind::kMoved, number, name, before.section, section, 0});
    }
    for (std::int16_t node : nodes) {
      if (std::find(before.nodes.begin(), before.nodes.end(), node) == before.nodes.end()) {
        changes_.push_back({Change::Kind::kBegan, number, name, before.section, section, node});
      }
    }
    for (std::int16_t node : before.nodes) {
      if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
        changes_.push_back({Change::Kind::kStopped, number, name, before.section, section, node});
      }
    }
  }

  // Every change, the areas that went among them: areas first, then their nodes.
  std::vector<Change> Changes() {
    if (previous_ == nullptr) return {};
    for (std::size_t k = 0; k < seen_.size(); ++k) {
      if (seen_[k]) continue;
      const KnownArea& gone = previous_->areas[k];
      changes_.push_back(
          {Change::Kind::kWent, gone.number, gone.name, gone.section, Section::kNone, 0});
    }
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change& a, const Change& b) { return a.kind < b.kind; });
    return std::move(changes_);
  }

 private:
  const PreviousReport* previous_;
  std::unordered_map<std::int32_t, std::size_t> by_number_;
  std::vector<bool> seen_;
  std::unordered_set<std::int32_t> done_;
  std::vector<Change> changes_;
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

std::vector<Change> WriteReportJson(const Run& run, toolkit::BoardFile& work,
                                    toolkit::BoardFile& json, const JsonFacts& facts,
                                    const PreviousReport* previous) {
  // Put out in blocks: the text of a large board is many megabytes.
  constexpr std::size_t kBlock = 1 << 20;
  std::string out;
  auto put_out = [&](bool always) {
    if (out.size() < kBlock && !always) return;
    json.WriteText(out);
    out.clear();
  };
  out += "{\n  \"format\": ";
  AppendEscaped(out, kJsonFormat);
  out += ",\n  \"network\": " + std::to_string(facts.network) + ",\n  \"board\": ";
  AppendBoardText(out, facts.board);
  out += ",\n  \"time\": ";
  AppendEscaped(out, facts.time);
  out += ",\n  \"own_node\": " + std::to_string(facts.own_node) + ",\n  \"sections\": [";

  Comparison comparison(previous);
  std::vector<std::int16_t> nodes;
  bool first_section = true;
  for (const SectionNames& names : kSections) {
    out += first_section ? "\n" : ",\n";
    first_section = false;
    out += "    {\n      \"key\": \"" + std::string(names.key) + "\",\n      \"title\": \"" +
           std::string(names.heading) + "\",\n      \"areas\": [";
    bool first_area = true;
    for (std::size_t entry = 1; entry <= run.subs.SubCount(); ++entry) {
      SubTable::Summary carriers = run.subs.Summarize(entry);
      if (SectionOf(carriers, run.OwnNode) != names.section) continue;
      std::string name = work_file::Name(work.GetRecord(static_cast<std::int64_t>(entry)));
      toolkit::FitToWidth(name, kNameWidth);
      name = toolkit::Utf8FromCp437(toolkit::TrimRight(name));
      nodes.clear();
      run.subs.CarriersOf(entry, nodes);
      std::int32_t number = run.subs.SubNumber(entry);
      out += first_area ? "\n" : ",\n";
      first_area = false;
      out += "        {\"number\": " + std::to_string(number) + ", \"name\": ";
      AppendEscaped(out, name);
      out += ", \"nodes\": [";
      for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (k > 0) out += ", ";
        out += std::to_string(nodes[k]);
      }
      out += "], \"own\": ";
      out += carriers.own ? "true}" : "false}";
      comparison.Area(number, names.section, name, nodes);
      put_out(false);
    }
    out += first_area ? "]\n    }" : "\n      ]\n    }";
  }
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
    AppendEscaped(out, previous->time);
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
