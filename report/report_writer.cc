#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "report/pieces_in_order.h"
#include "report/sections.h"
#include "report/stages.h"
#include "report/work_file_format.h"
#include "report/work_threads.h"
#include "toolkit/text.h"

namespace report {

namespace {

// The entries of the three sections in table order, their names fetched in one pass over
// the work file from its start, so that no block of it is read twice. The names stand one
// after another in one text. An entry is small and the text is asked for at its most at once:
// the list can hold millions.
struct Listed {
  struct Entry {
    std::uint32_t entry;
    Section section;
    std::uint8_t name_length;  // at most the work file's name width
    std::uint64_t name_at;
  };
  std::vector<Entry> entries;
  std::string names;
  std::string NameOf(const Entry& e) const { return names.substr(e.name_at, e.name_length); }
};
static_assert(work_file::kNameWidth <= 255);

Listed ListedEntries(toolkit::BoardFile& work, const Run& run) {
  Listed listed;
  run.subs.ForEachNumber([&](std::size_t entry, std::int32_t number) {
    Section section = SectionOf(run.subs.SummarizeNumber(number), run.OwnNode);
    if (section != Section::kNone) {
      listed.entries.push_back({static_cast<std::uint32_t>(entry), section, 0, 0});
    }
  });
  // Room for the longest names at once, only what the names fill is ever touched.
  listed.names.reserve(listed.entries.size() * work_file::kNameWidth);
  for (Listed::Entry& shown : listed.entries) {
    std::string name = work_file::Name(work.GetRecord(shown.entry));
    shown.name_at = listed.names.size();
    shown.name_length = static_cast<std::uint8_t>(name.size());
    listed.names += name;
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

void PutPieceText(std::string& text, const Run& run, const Listed& listed,
                  const NodeMarkers& markers, const std::vector<const Listed::Entry*>& entries,
                  const Piece& piece, bool node_list) {
  text.clear();
  for (std::size_t k = piece.first; k < piece.last; ++k) {
    const Listed::Entry& shown = *entries[k];
    std::string name = listed.NameOf(shown);
    toolkit::FitToWidth(name, 66);
    text += toolkit::NumberPicture(run.subs.SubNumber(shown.entry), 5);
    text += "    ";
    text += name;
    text += "\r\n";
    if (node_list) AppendNodeList(text, markers, run.subs, shown.entry);
  }
}

}  // namespace

SectionCounts WriteReport(const Run& run, toolkit::BoardFile& work, toolkit::BoardFile& report) {
  SectionCounts counts;
  std::size_t* const section_counts[] = {&counts.only_you, &counts.you_and_clients,
                                         &counts.only_clients};
  const Listed listed = ListedEntries(work, run);
  const NodeMarkers markers;
  bool first = true;
  for (const SectionNames& section : kSections) {
    if (!first) {
      report.WriteLine("");
      report.WriteLine("");
    }
    first = false;
    WriteHeading(report, std::string(section.heading));
    std::vector<const Listed::Entry*> entries;
    for (const Listed::Entry& shown : listed.entries) {
      if (shown.section == section.section) entries.push_back(&shown);
    }
    *section_counts[static_cast<std::size_t>(section.section) - 1] = entries.size();
    const std::vector<Piece> pieces = PiecesOf(entries, run, section.node_list);
    // The pieces are put together side by side and written in order.
    MakeInOrder<std::string>(
        pieces.size(), WorkThreads(),
        [&](std::size_t, std::size_t piece, std::string& text) {
          PutPieceText(text, run, listed, markers, entries, pieces[piece], section.node_list);
        },
        [&](const std::string& text) { report.WriteText(text); });
  }
  return counts;
}

}  // namespace report
