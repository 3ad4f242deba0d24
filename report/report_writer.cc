#include <algorithm>

#include "report/stages.h"
#include "toolkit/text.h"

namespace report {

namespace {

enum class Section { kNone, kOnlyYou, kYouAndClients, kOnlyClients };

Section SectionOf(const std::vector<std::int16_t>& carriers, std::int16_t own) {
  if (carriers.empty()) return Section::kNone;
  if (carriers.size() == 1 && carriers[0] == own) return Section::kOnlyYou;
  if (carriers.size() > 1 && carriers.back() == own) return Section::kYouAndClients;
  if (std::find(carriers.begin(), carriers.end(), own) == carriers.end()) {
    return Section::kOnlyClients;
  }
  return Section::kNone;  // the board's marker stands before a client's
}

std::string NameOf(toolkit::Files& files, std::size_t entry) {
  std::string record = files.GetRecord(kWorkChannel, static_cast<std::int64_t>(entry));
  int length = toolkit::ReadInt16(record, 0);
  length = std::clamp(length, 0, static_cast<int>(kWorkNameWidth));
  return record.substr(2, static_cast<std::size_t>(length));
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
  const std::string indent = toolkit::Blanks(12);
  std::string line = indent;
  for (std::int16_t node : run.subs.Carriers(entry)) {
    std::string marker = "@" + toolkit::IntToText(node);
    if (line.size() + marker.size() + 1 >= 80) {
      session.files.WriteLine(kReportChannel, line);
      line = indent;
    }
    line += " " + marker;
  }
  if (line.size() > indent.size()) session.files.WriteLine(kReportChannel, line);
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
