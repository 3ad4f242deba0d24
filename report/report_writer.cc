#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "report/stages.h"
#include "report/work_file_format.h"
#include "toolkit/text.h"

namespace report {

namespace {

enum class Section { kNone, kOnlyYou, kYouAndClients, kOnlyClients };

Section SectionOf(const SubTable::Summary& carriers, std::int16_t own) {
  if (carriers.count == 0) return Section::kNone;
  if (carriers.count == 1 && carriers.last == own) return Section::kOnlyYou;
  if (carriers.count > 1 && carriers.last == own) return Section::kYouAndClients;
  if (!carriers.own) return Section::kOnlyClients;
  return Section::kNone;  // the board's marker stands before a client's
}

// The entries of the three sections in table order, their names fetched in one pass over
// the work file from its start, so that no block of it is read twice. The names stand one
// after another in one text.
struct Listed {
  struct Entry {
    std::size_t entry;
    Section section;
    std::size_t name_at, name_length;
  };
  std::vector<Entry> entries;
  std::string names;
  std::string NameOf(const Entry& e) const { return names.substr(e.name_at, e.name_length); }
};

Listed ListedEntries(toolkit::Files& files, const Run& run) {
  Listed listed;
  for (std::size_t entry = 1; entry <= run.subs.SubCount(); ++entry) {
    Section section = SectionOf(run.subs.Summarize(entry), run.OwnNode);
    if (section == Section::kNone) continue;
    std::string name =
        work_file::Name(files.GetRecord(kWorkChannel, static_cast<std::int64_t>(entry)));
    listed.entries.push_back({entry, section, listed.names.size(), name.size()});
    listed.names += name;
  }
  return listed;
}

void WriteAreaLine(hostcfg::Session& session, const Run& run, std::size_t entry, std::string name) {
  toolkit::FitToWidth(name, 66);
  session.files.WriteLine(kReportChannel,
                          toolkit::NumberPicture(run.subs.SubNumber(entry), 5) + "    " + name);
}

void WriteHeading(toolkit::Files& files, const std::string& heading) {
  files.WriteLine(kReportChannel, heading);
  files.WriteLine(kReportChannel, toolkit::Repeat('-', heading.size()));
  files.WriteLine(kReportChannel, "");
}

// The node lists of section entries: each node's marker (" @" and its number) is made once
// and the lines are put together in one buffer kept from entry to entry, each line ended as
// WriteLine ends it and broken before a marker that would reach column 80.
class NodeListWriter {
 public:
  NodeListWriter()
      : sizes_(kNodes, 0), markers_(std::make_unique_for_overwrite<Marker[]>(kNodes)) {}

  void Write(toolkit::Files& files, const SubTable& subs, std::size_t entry) {
    constexpr std::size_t kIndent = 12;
    constexpr std::size_t kLineEnd = 80;
    std::size_t count = subs.Summarize(entry).count;
    if (count == 0) return;
    // The most the lines can take: every marker whole (eight bytes are copied for each, the
    // longest), a line for every six of them at least, and an indent and end for each line.
    std::size_t most = count * sizeof(Marker) + (count / 6 + 2) * (kIndent + 2);
    if (lines_.size() < most) lines_.resize(most);
    char* const start = lines_.data();
    char* at = start;
    char* line_start = at;
    at = std::fill_n(at, kIndent, ' ');
    subs.ForEachCarrier(entry, [&](std::int16_t node) {
      auto slot = static_cast<std::size_t>(std::int32_t(node) + kNodeBias);
      if (sizes_[slot] == 0) Render(node, slot);
      std::size_t size = sizes_[slot];
      if (static_cast<std::size_t>(at - line_start) + size >= kLineEnd) {
        *at++ = '\r';
        *at++ = '\n';
        line_start = at;
        at = std::fill_n(at, kIndent, ' ');
      }
      std::memcpy(at, markers_[slot].data(), sizeof(Marker));
      at += size;
    });
    if (static_cast<std::size_t>(at - line_start) > kIndent) {
      *at++ = '\r';
      *at++ = '\n';
    } else {
      at = line_start;
    }
    if (at != start)
      files.WriteText(kReportChannel,
                      std::string_view(start, static_cast<std::size_t>(at - start)));
  }

 private:
  static constexpr std::size_t kNodes = 65536;
  static constexpr std::int32_t kNodeBias = 32768;
  using Marker = std::array<char, 8>;  // " @-32768" at the longest

  void Render(std::int16_t node, std::size_t slot) {
    Marker& marker = markers_[slot];
    marker[0] = ' ';
    marker[1] = '@';
    auto end = std::to_chars(marker.data() + 2, marker.data() + marker.size(), node).ptr;
    sizes_[slot] = static_cast<std::uint8_t>(end - marker.data());
  }

  std::vector<std::uint8_t> sizes_;  // by node + 32768; 0 until its marker is made
  std::unique_ptr<Marker[]> markers_;
  std::vector<char> lines_;
};

}  // namespace

SectionCounts WriteReport(hostcfg::Session& session, Run& run) {
  toolkit::Files& files = session.files;
  SectionCounts counts;
  const struct {
    Section section;
    const char* heading;
    bool node_list;
    std::size_t& count;
  } kSections[] = {
      {Section::kOnlyYou, "Message & File Areas Carried Only By You", false, counts.only_you},
      {Section::kYouAndClients, "Message & File Areas Carried By You & Your Clients", true,
       counts.you_and_clients},
      {Section::kOnlyClients, "Message & File Areas Carried Only By Clients", true,
       counts.only_clients},
  };
  const Listed listed = ListedEntries(files, run);
  NodeListWriter node_lists;
  bool first = true;
  for (const auto& section : kSections) {
    if (!first) {
      files.WriteLine(kReportChannel, "");
      files.WriteLine(kReportChannel, "");
    }
    first = false;
    WriteHeading(files, section.heading);
    for (const Listed::Entry& shown : listed.entries) {
      if (shown.section != section.section) continue;
      WriteAreaLine(session, run, shown.entry, listed.NameOf(shown));
      if (section.node_list) node_lists.Write(files, run.subs, shown.entry);
      ++section.count;
    }
  }
  return counts;
}

}  // namespace report
