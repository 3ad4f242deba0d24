#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "report/report_json.h"
#include "report/sections.h"
#include "report/stages.h"
#include "report/work_file_format.h"
#include "report/work_threads.h"
#include "toolkit/pieces_in_order.h"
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
    std::uint16_t carriers;    // how many nodes carry it, as far as 65535: to cut the pieces
  };
  static_assert(sizeof(Entry) == 12);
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
    const SubTable::Summary carriers = run.subs.SummarizeNumber(number);
    Section section = SectionOf(carriers, run.OwnNode);
    if (section != Section::kNone) {
      auto count = static_cast<std::uint16_t>(std::min<std::size_t>(carriers.count, 0xFFFF));
      listed.entries.push_back({static_cast<std::uint32_t>(entry), 0, section, 0, count});
    }
  });
  // Room for the longest names at once, only what the names fill is ever touched.
  listed.names.reserve(listed.entries.size() * work_file::kNameWidth);
  const Listed::Entry* before = nullptr;
  for (Listed::Entry& shown : listed.entries) {
    const std::string record = work.GetRecord(shown.entry);
    const std::string_view name = work_file::NameIn(record);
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

// Text put together in place: room asked for is not filled first, as a string's is, and it
// keeps its room from piece to piece.
class TextBuffer {
 public:
  // Where the next `most` bytes go; Commit says where they ended.
  char* Room(std::size_t most) {
    if (capacity_ - size_ < most) {
      std::size_t capacity = std::max(2 * capacity_, size_ + most);
      auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
      if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
      bytes_ = std::move(bytes);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  void Commit(const char* end) { size_ = static_cast<std::size_t>(end - bytes_.get()); }
  void Append(std::string_view text) {
    char* at = Room(text.size());
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    Commit(at + text.size());
  }
  std::string_view View() const { return {bytes_.get(), size_}; }
  void Clear() { size_ = 0; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

// Appends the node lines of an entry carried by the nodes of `slots`: the markers after an
// indent, each line ended as WriteLine ends it and broken before a marker that would reach
// column 80.
void AppendNodeList(TextBuffer& out, const NodeMarkers& markers,
                    std::span<const std::uint16_t> slots) {
  constexpr std::size_t kIndent = 12;
  constexpr std::size_t kLineEnd = 80;
  const std::size_t count = slots.size();
  if (count == 0) return;
  // The most the lines can take: every marker whole (eight bytes are copied for each, the
  // longest), a line for every six of them at least, and an indent and end for each line.
  std::size_t most = count * sizeof(NodeMarkers::Marker) + (count / 6 + 2) * (kIndent + 2);
  char* at = out.Room(most);
  char* line_start = at;
  at = std::fill_n(at, kIndent, ' ');
  for (std::uint16_t slot : slots) {
    std::size_t size = markers.SizeAt(slot);
    if (static_cast<std::size_t>(at - line_start) + size >= kLineEnd) {
      *at++ = '\r';
      *at++ = '\n';
      line_start = at;
      at = std::fill_n(at, kIndent, ' ');
    }
    std::memcpy(at, markers.MarkerAt(slot).data(), sizeof(NodeMarkers::Marker));
    at += size;
  }
  if (static_cast<std::size_t>(at - line_start) > kIndent) {
    *at++ = '\r';
    *at++ = '\n';
  } else {
    at = line_start;
  }
  out.Commit(at);
}

// Appends the nodes of `slots` as quorl.json lists them: their numbers with ", " between.
void AppendJsonNodes(TextBuffer& out, const NodeMarkers& markers,
                     std::span<const std::uint16_t> slots) {
  // Each marker is " @" and the number: its last six bytes hold the longest, then ", ".
  constexpr std::size_t kDigitsAt = 2, kMostDigits = 6;
  char* at = out.Room(slots.size() * (kMostDigits + 2));
  const char* const start = at;
  for (std::uint16_t slot : slots) {
    std::memcpy(at, markers.MarkerAt(slot).data() + kDigitsAt, kMostDigits);
    at += markers.SizeAt(slot) - kDigitsAt;
    *at++ = ',';
    *at++ = ' ';
  }
  out.Commit(at > start ? at - 2 : at);
}

// A run of a section's entries whose text one thread puts together.
struct Piece {
  std::size_t first, last;  // in the section's entries, last not included
};

// The text of a section's entries cut in pieces of about the same size: so many entries, or
// so many markers of node lists, whichever comes first.
std::vector<Piece> PiecesOf(const std::vector<const Listed::Entry*>& entries, bool node_list) {
  constexpr std::size_t kEntriesPerPiece = 256;
  constexpr std::size_t kMarkersPerPiece = 4 * 1024;
  std::vector<Piece> pieces;
  std::size_t first = 0, markers = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (node_list) markers += entries[k]->carriers;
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
// their digests; and room the making uses again.
struct PieceMade {
  TextBuffer text, json;
  std::vector<AreaDigest> digests;
  std::vector<std::uint16_t> slots;  // of the carriers of an entry
  std::string scratch;
};

// A whole number as the board prints it right-aligned in `places` (a wider one after "%").
void AppendNumberPicture(TextBuffer& out, std::int32_t number, std::size_t places) {
  char digits[16];
  auto size =
      static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
  char* at = out.Room(places + size + 1);
  if (size > places) {
    *at++ = '%';
  } else {
    at = std::fill_n(at, places - size, ' ');
  }
  std::memcpy(at, digits, size);
  out.Commit(at + size);
}

void MakePiece(PieceMade& made, const Run& run, const Listed& listed, const NodeMarkers& markers,
               const std::vector<const Listed::Entry*>& entries, const Piece& piece,
               const SectionNames& section, bool with_json) {
  constexpr std::size_t kShownName = 66;
  made.text.Clear();
  made.json.Clear();
  made.digests.clear();
  for (std::size_t k = piece.first; k < piece.last; ++k) {
    const Listed::Entry& shown = *entries[k];
    const std::string_view name = listed.NameOf(shown);
    const std::int32_t number = run.subs.SubNumber(shown.entry);
    made.slots.clear();
    if (section.node_list || with_json) {
      run.subs.ForEachCarrier(shown.entry, [&](std::int16_t node) {
        made.slots.push_back(static_cast<std::uint16_t>(NodeMarkers::SlotOf(node)));
      });
    }
    TextBuffer& text = made.text;
    AppendNumberPicture(text, number, 5);
    const std::string_view fitted = name.substr(0, kShownName);
    char* at = text.Room(4 + kShownName + 2);
    at = std::fill_n(at, 4, ' ');
    if (!fitted.empty()) std::memcpy(at, fitted.data(), fitted.size());
    at = std::fill_n(at + fitted.size(), kShownName - fitted.size(), ' ');
    *at++ = '\r';
    *at++ = '\n';
    text.Commit(at);
    if (section.node_list) AppendNodeList(text, markers, made.slots);
    if (!with_json) continue;
    made.scratch.clear();
    AppendJsonAreaHead(made.scratch, k == 0, number, name);
    made.json.Append(made.scratch);
    AppendJsonNodes(made.json, markers, made.slots);
    AreaDigest digest{shown.entry, section.section, 0};
    for (std::uint16_t slot : made.slots) {
      digest.node_hash += NodeHash(static_cast<std::int16_t>(std::int32_t(slot) - 32768));
    }
    made.scratch.clear();
    // The board carries every entry of the first two sections and none of the third.
    AppendJsonAreaEnd(made.scratch, shown.section != Section::kOnlyClients);
    made.json.Append(made.scratch);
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
    const std::vector<Piece> pieces = PiecesOf(entries, section.node_list);
    // The pieces are put together side by side and written in order, the JSON's beside the
    // report's.
    if (json != nullptr) json->file.WriteText(json_text);
    json_text.clear();
    toolkit::MakeInOrder<PieceMade>(
        pieces.size(), WorkThreads(),
        [&](std::size_t, std::size_t piece, PieceMade& made) {
          MakePiece(made, run, listed, markers, entries, pieces[piece], section, json != nullptr);
        },
        [&](const PieceMade& made) {
          report.WriteText(made.text.View());
          if (json == nullptr) return;
          json->file.WriteText(made.json.View());
          json->areas.insert(json->areas.end(), made.digests.begin(), made.digests.end());
        });
    if (json != nullptr) AppendJsonSectionEnd(json_text, !entries.empty());
  }
  if (json != nullptr) json->file.WriteText(json_text);
  return counts;
}

}  // namespace report
