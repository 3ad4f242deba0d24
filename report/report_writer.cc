#include <algorithm>
#include <charconv>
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

}  // namespace

void WriteNodeList(hostcfg::Session& session, const Run& run, std::size_t entry) {
  constexpr std::size_t kIndent = 12;
  // The lines go out together, each ended as WriteLine ends it.
  std::string lines(kIndent, ' ');
  std::size_t line_start = 0;
  char digits[8];
  run.subs.ForEachCarrier(entry, [&](std::int16_t node) {
    auto end = std::to_chars(digits, digits + sizeof digits, node).ptr;
    std::size_t marker = 1 + static_cast<std::size_t>(end - digits);  // "@" and the number
    if (lines.size() - line_start + marker + 1 >= 80) {
      lines += "\r\n";
      line_start = lines.size();
      lines.append(kIndent, ' ');
    }
    lines += " @";
    lines.append(digits, end);
  });
  if (lines.size() - line_start > kIndent) {
    lines += "\r\n";
  } else {
    lines.resize(line_start);
  }
  if (!lines.empty()) session.files.WriteText(kReportChannel, lines);
}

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
      if (section.node_list) WriteNodeList(session, run, shown.entry);
      ++section.count;
    }
  }
  return counts;
}

}  // namespace report
