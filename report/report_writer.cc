#include <algorithm>
#include <charconv>

#include "report/stages.h"
#include "report/work_file_format.h"
#include "toolkit/text.h"

namespace report {

namespace {

enum class Section { kNone, kOnlyYou, kYouAndClients, kOnlyClients };

Section SectionOf(std::span<const std::int16_t> carriers, std::int16_t own) {
  if (carriers.empty()) return Section::kNone;
  if (carriers.size() == 1 && carriers[0] == own) return Section::kOnlyYou;
  if (carriers.size() > 1 && carriers.back() == own) return Section::kYouAndClients;
  if (std::find(carriers.begin(), carriers.end(), own) == carriers.end()) {
    return Section::kOnlyClients;
  }
  return Section::kNone;  // the board's marker stands before a client's
}

std::string NameOf(toolkit::Files& files, std::size_t entry) {
  return work_file::Name(files.GetRecord(kWorkChannel, static_cast<std::int64_t>(entry)));
}

void WriteAreaLine(hostcfg::Session& session, const Run& run, std::size_t entry) {
  std::string name = NameOf(session.files, entry);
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
  std::string line(kIndent, ' ');
  line.reserve(80);
  char digits[8];
  for (std::int16_t node : run.subs.Carriers(entry)) {
    auto end = std::to_chars(digits, digits + sizeof digits, node).ptr;
    std::size_t marker = 1 + static_cast<std::size_t>(end - digits);  // "@" and the number
    if (line.size() + marker + 1 >= 80) {
      session.files.WriteLine(kReportChannel, line);
      line.resize(kIndent);
    }
    line += " @";
    line.append(digits, end);
  }
  if (line.size() > kIndent) session.files.WriteLine(kReportChannel, line);
}

void WriteReport(hostcfg::Session& session, Run& run) {
  toolkit::Files& files = session.files;
  const struct {
    Section section;
    const char* heading;
    bool node_list;
  } kSections[] = {
      {Section::kOnlyYou, "Message & File Areas Carried Only By You", false},
      {Section::kYouAndClients, "Message & File Areas Carried By You & Your Clients", true},
      {Section::kOnlyClients, "Message & File Areas Carried Only By Clients", true},
  };
  bool first = true;
  for (const auto& section : kSections) {
    if (!first) {
      files.WriteLine(kReportChannel, "");
      files.WriteLine(kReportChannel, "");
    }
    first = false;
    WriteHeading(files, section.heading);
    for (std::size_t entry = 1; entry <= run.subs.SubCount(); ++entry) {
      if (SectionOf(run.subs.Carriers(entry), run.OwnNode) != section.section) continue;
      WriteAreaLine(session, run, entry);
      if (section.node_list) WriteNodeList(session, run, entry);
    }
  }
}

}  // namespace report
