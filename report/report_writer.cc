#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "report/pieces_in_order.h"
#include "report/report_json.h"
#include "report/sections.h"
#include "report/stages.h"
#include "report/work_file_format.h"
#include "report/work_threads.h"
#include "toolkit/text.h"

namespace report {

namespace {

// The entries of the three sections in table order, their names fetched in one pass over
// the work file from its start, so that no block of it is read twice. The names stand one
// after another in one text, a name that follows itself (the entries of a range) once. An
// entry is small and the text is asked for at its most at once: the list can hold millions.
struct Listed {
  struct Entry {
    std::uint32_t entry;
    std::uint32_t name_at;  // the text of the most entries a run takes stays below 4 GB
    Section section;
    std::uint8_t name_length;  // at most the work file's name width
  };
  std::vector<Entry> entries;
  std::string names;
  std::string_view NameOf(const Entry& e) const {
    return std::string_view(names).substr(e.name_at, e.name_length);
  }
};
static_assert(work_file::kNameWidth <= 255);
static_assert(kMaxSubEntries * work_file::kNameWidth < std::int64_t(1) << 32);

Listed ListedEntries(toolkit::BoardFile& work, const Run& run) {
  Listed listed;
  run.subs.ForEachNumber([&](std::size_t entry, std::int32_t number) {
    Section section = SectionOf(run.subs.SummarizeNumber(number), run.OwnNode);
    if (section != Section::kNone) {
      listed.entries.push_back({static_cast<std::uint32_t>(entry), 0, section, 0});
    }
  });
  // Room for the longest names at once, only what the names fill is ever touched.
  listed.names.reserve(listed.entries.size() * work_file::kNameWidth);
  const Listed::Entry* before = nullptr;
  for (Listed::Entry& shown : listed.entries) {
    std::string name = work_file::Name(work.GetRecord(shown.entry));
    if (before != nullptr && listed.NameOf(*before) == name) {
      shown.name_at = before->name_at;
    } else {
      shown.name_at = static_cast<std::uint32_t>(listed.names.size());
      listed.names += name;
    }
    shown.name_length = static_cast<std::uint8_t>(name.size());
    before = &shown;
  }
  return listed;
}

void WriteHeading(toolkit::BoardFile& report, const std::string& heading) {
  report.WriteLine(heading);
  report.WriteLine(toolkit::Repeat('-', heading.size()));
  report.WriteLine("");
}

// The marker of every node (" @" and its number), made once and shared by the threads that
// put the node lists together.
class NodeMarkers {
 public:
  using Marker = std::array<char, 8>;  // " @-32768" at the longest

  NodeMarkers() : sizes_(kNodes), markers_(std::make_unique_for_overwrite<Marker[]>(kNodes)) {
    for (std::size_t slot = 0; slot < kNodes; ++slot) {
      Marker& marker = markers_[slot];
      marker.fill(' ');
      marker[1] = '@';
      auto node = static_cast<std::int16_t>(std::int32_t(slot) - kNodeBias);
      auto end = std::to_chars(marker.data() + 2, marker.data() + marker.size(), node).ptr;
      sizes_[slot] = static_cast<std::uint8_t>(end - marker.data());
    }
  }
  static std::size_t SlotOf(std::int16_t node) {
    return static_cast<std::size_t>(std::int32_t(node) + kNodeBias);
  }
  const Marker& MarkerAt(std::size_t slot) const { return markers_[slot]; }
  std::size_t SizeAt(std::size_t slot) const { return sizes_[slot]; }

 private:
  static constexpr std::size_t kNodes = 65536;
  static constexpr std::int32_t kNodeBias = 32768;
  std::vector<std::uint8_t> sizes_;  // by node + 32768
  std::unique_ptr<Marker[]> markers_;
};

// Appends the node lines of an entry: the markers after an indent, each line ended as
// WriteLine ends it and broken before a marker that would reach column 80.
void AppendNodeList(std::string& out, const NodeMarkers& markers, const SubTable& subs,
                    std::size_t entry) {
  constexpr std::size_t kIndent = 12;
  constexpr std::size_t kLineEnd = 80;
  std::size_t count = subs.Summarize(entry).count;
  if (count == 0) return;
  // The most the lines can take: every marker whole (eight bytes are copied for each, the
  // longest), a line for every six of them at least, and an indent and end for each line.
  std::size_t most = count * sizeof(NodeMarkers::Marker) + (count / 6 + 2) * (kIndent + 2);
  const std::size_t before = out.size();
  out.resize(before + most);
  char* const start = out.data() + before;
  char* at = start;
  char* line_start = at;
  at = std::fill_n(at, kIndent, ' ');
  subs.ForEachCarrier(entry, [&](std::int16_t node) {
    std::size_t slot = NodeMarkers::SlotOf(node);
    std::size_t size = markers.SizeAt(slot);
    if (static_cast<std::size_t>(at - line_start) + size >= kLineEnd) {
      *at++ = '\r';
      *at++ = '\n';
      line_start = at;
      at = std::fill_n(at, kIndent, ' ');
    }
    std::memcpy(at, markers.MarkerAt(slot).data(), sizeof(NodeMarkers::Marker));
    at += size;
  });
  if (static_cast<std::size_t>(at - line_start) > kIndent) {
    *at++ = '\r';
    *at++ = '\n';
  } else {
    at = line_start;
  }
  out.resize(before + static_cast<std::size_t>(at - start));
}

// A run of a section's entries whose text one thread puts together.
struct Piece {
  std::size_t first, last;  // in the section's entries, last not included
};

// The text of a section's entries cut in pieces of about the same size: so many entries, or
// so many markers of node lists, whichever comes first.
std::vector<Piece> PiecesOf(const std::vector<const Listed::Entry*>& entries, const Run& run,
                            bool node_list) {
  constexpr std::size_t kEntriesPerPiece = 256;
  constexpr std::size_t kMarkersPerPiece = 4 * 1024;
  std::vector<Piece> pieces;
  std::size_t first = 0, markers = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (node_list) markers += run.subs.Summarize(entries[k]->entry).count;
    if (k + 1 - first >= kEntriesPerPiece || markers >= kMarkersPerPiece) {
      pieces.push_back({first, k + 1});
      first = k + 1;
      markers = 0;
    }
  }
  if (first < entries.size()) pieces.push_back({first, entries.size()});
  return pieces;
}

// What the threads make of a piece: its text for the report, its areas for quorl.json and
// their digests.
struct PieceMade {
  std::string text, json;
  std::vector<AreaDigest> digests;
};

// A whole number as the board prints it right-aligned in `places` (a wider one after "%").
void AppendNumberPicture(std::string& out, std::int32_t number, std::size_t places) {
  char digits[16];
  auto size =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  if (size > places) {
    out += '%';
  } else {
    out.append(places - size, ' ');
  }
  out.append(digits, size);
}

void MakePiece(PieceMade& made, const Run& run, const Listed& listed, const NodeMarkers& markers,
               const std::vector<const Listed::Entry*>& entries, const Piece& piece,
               const SectionNames& section, bool with_json) {
  constexpr std::size_t kShownName = 66;
  made.text.clear();
  made.json.clear();
  made.digests.clear();
  for (std::size_t k = piece.first; k < piece.last; ++k) {
    const Listed::Entry& shown = *entries[k];
    const std::string_view name = listed.NameOf(shown);
    const std::int32_t number = run.subs.SubNumber(shown.entry);
    std::string& text = made.text;
    AppendNumberPicture(text, number, 5);
    text += "    ";
    const std::string_view fitted = name.substr(0, kShownName);
    text += fitted;
    text.append(kShownName - fitted.size(), ' ');
    text += "\r\n";
    if (section.node_list) AppendNodeList(text, markers, run.subs, shown.entry);
    if (!with_json) continue;
    AppendJsonAreaHead(made.json, k == 0, number, name);
    AreaDigest digest{shown.entry, section.section, 0, 0};
    run.subs.ForEachCarrier(shown.entry, [&](std::int16_t node) {
      const std::size_t slot = NodeMarkers::SlotOf(node);
      if (digest.node_count++ > 0) made.json += ", ";
      // The marker is " @" and the number.
      made.json.append(markers.MarkerAt(slot).data() + 2, markers.SizeAt(slot) - 2);
      digest.node_hash += NodeHash(node);
    });
    AppendJsonAreaEnd(made.json, run.subs.Summarize(shown.entry).own);
    made.digests.push_back(digest);
  }
}

}  // namespace

SectionCounts WriteReport(const Run& run, toolkit::BoardFile& work, toolkit::BoardFile& report,
                          JsonPass* json) {
  SectionCounts counts;
  std::size_t* const section_counts[] = {&counts.only_you, &counts.you_and_clients,
                                         &counts.only_clients};
  const Listed listed = ListedEntries(work, run);
  if (json != nullptr) json->areas.reserve(json->areas.size() + listed.entries.size());
  const NodeMarkers markers;
  std::string json_text;
  if (json != nullptr) AppendJsonHead(json_text, json->facts);
  bool first = true;
  for (const SectionNames& section : kSections) {
    if (!first) {
      report.WriteLine("");
      report.WriteLine("");
    }
    if (json != nullptr) AppendJsonSectionHead(json_text, section, first);
    first = false;
    WriteHeading(report, std::string(section.heading));
    std::vector<const Listed::Entry*> entries;
    for (const Listed::Entry& shown : listed.entries) {
      if (shown.section == section.section) entries.push_back(&shown);
    }
    *section_counts[static_cast<std::size_t>(section.section) - 1] = entries.size();
    const std::vector<Piece> pieces = PiecesOf(entries, run, section.node_list);
    // The pieces are put together side by side and written in order, the JSON's beside the
    // report's.
    if (json != nullptr) json->file.WriteText(json_text);
    json_text.clear();
    MakeInOrder<PieceMade>(
        pieces.size(), WorkThreads(),
        [&](std::size_t, std::size_t piece, PieceMade& made) {
          MakePiece(made, run, listed, markers, entries, pieces[piece], section, json != nullptr);
        },
        [&](const PieceMade& made) {
          report.WriteText(made.text);
          if (json == nullptr) return;
          json->file.WriteText(made.json);
          json->areas.insert(json->areas.end(), made.digests.begin(), made.digests.end());
        });
    if (json != nullptr) AppendJsonSectionEnd(json_text, !entries.empty());
  }
  if (json != nullptr) json->file.WriteText(json_text);
  return counts;
}

}  // namespace report
