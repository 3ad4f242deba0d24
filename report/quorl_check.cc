/*
 * Collects what a run finds out about each file it names and turns it into the text of a check.
 * The constructor hooks Found into Files, so the entries build up while the run's own code reads
 * the board; nothing is opened or read again here. Found keeps one entry per host path, and Lines
 * later puts the drive mapping from DriveLines before those entries, leaving out files that the
 * dry run itself wrote. Lines shows only what was reported up to its call, so it belongs after the
 * run's work or after the failure that ended it.
 */
#include "report/quorl_check.h"

#include <algorithm>
#include <set>

#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace report {

namespace {

using Finding = toolkit::Files::Finding;

// What a run does without an optional file, by the file's name.
std::string WhyOptional(std::string_view dos_name) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is kept
  // whole; "C:\NET\net.1" becomes "NET.1".
  std::string name = toolkit::UpperCase(dos_name.substr(dos_name.find_last_of("\\:") + 1));
  auto digits = [](std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (name == "MAIN.CFG") return "the board's name and settings stay blank";
  // Has to stand before the general NET.<digits> test, which would match this name too.
  if (name == "NET.1") return "the board's own node is 0";
  if (name.starts_with("NET.") && digits(name.substr(4)))
    return "the network's first line is blank";
  // Y, seven digits, a dot and three digits: "Y0000012.003" has its dot at index 8 and "003" from
  // index 9. The length is tested first so that the fixed positions exist.
  if (name.size() == 12 && name[0] == 'Y' && name[8] == '.' && digits(name.substr(1, 7)) &&
      digits(name.substr(9))) {
    return "the client node carries nothing";
  }
  if (name.ends_with(".NET") && name != "DEFINE.NET" && name != "SUBSLIST.NET")
    return "the board carries none of its subs";
  return "a run goes on without it";
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

// The callback holds this, so the object must outlive any finding that Files can still report.
RunCheck::RunCheck(toolkit::Files& files, const platform::DryRunFileSystem& dry_run,
                   platform::DosPaths::Environment environment)
    : files_(files), dry_run_(dry_run), environment_(std::move(environment)) {
  files_.WatchFindings(
      [this](std::string_view dos_name, Finding finding) { Found(dos_name, finding); });
}

void RunCheck::Found(std::string_view dos_name, Finding finding) {
  // Named now: a name without a drive is taken from the current directory of this moment.
  platform::DosPaths::Mapped mapped = files_.Paths().ToHost(dos_name);
  // A name that maps to no host path still gets its line, with the error's text in brackets where
  // the path would be.
  std::string host = mapped.error ? "(" + mapped.error.message() + ")"
                                  : platform::WholePath(mapped.path).lexically_normal().string();
  // The size before push_back is the index the new entry will get. emplace leaves an existing key
  // alone, so a file named again, even by another DOS name, leads back to its first entry, which
  // keeps its name and place.
  auto [at, added] = by_host_path_.emplace(host, inputs_.size());
  if (added) {
    inputs_.push_back({std::string(dos_name), host, finding});
  } else {
    inputs_[at->second].finding = finding;  // the last word: missing after absent, say
  }
}

std::string RunCheck::Status(const Input& input) const {
  switch (input.finding) {
    case Finding::kThere:
      return "found";
    case Finding::kMissing:
      return "MISSING (required)";
    case Finding::kAbsent:
      break;
  }
  // Asked before WhyOptional: such a file is gone only in the dry run's memory, and a reason for a
  // file that was never there would mislead.
  if (dry_run_.RemovedFromDisk(input.host_path)) {
    return "absent (optional: empty, which a run deletes; the check leaves it)";
  }
  return "absent (optional: " + WhyOptional(input.dos_name) + ")";
}

std::string RunCheck::DriveLines(const std::string& main_directory) const {
  std::string main = toolkit::Trim(main_directory);
  // 0 stands for no drive, as with a main directory that is still blank because the run stopped
  // early.
  char main_drive =
      main.size() >= 2 && main[1] == ':' ? toolkit::UpperCase(main.substr(0, 1))[0] : 0;
  // The set lists each drive once and in letter order; names starting "c:" and "C:" both count as
  // C.
  std::set<char> drives;
  if (main_drive != 0) drives.insert(main_drive);
  for (const Input& input : inputs_) {
    if (input.dos_name.size() >= 2 && input.dos_name[1] == ':') {
      drives.insert(toolkit::UpperCase(input.dos_name.substr(0, 1))[0]);
    }
  }
  std::string lines = "Drives:\n";
  if (drives.empty()) return lines + "  none named yet\n";
  for (char drive : drives) {
    std::string variable = std::string("KOVA_DRIVE_") + drive;
    platform::DosPaths::Mapped root = files_.Paths().ToHost(std::string(1, drive) + ":\\");
    lines += "  " + std::string(1, drive) + ":  ";
    if (root.error) {
      lines += "not mapped: " + root.error.message() + "\n";
      continue;
    }
    lines += platform::WholePath(root.path).lexically_normal().string() + "  ";
    if (environment_(variable)) {
      lines += "from " + variable + "\n";
    } else {
      lines += "inferred: the main directory " + toolkit::ShownName(main) +
               " is the start directory " + files_.Paths().StartDirectory().string() + "\n";
    }
  }
  return lines;
}

std::string RunCheck::Lines(const std::string& main_directory) const {
  std::vector<const Input*> shown;
  std::size_t name_width = 0, host_width = 0;
  for (const Input& input : inputs_) {
    // The run's own files (its work file, the interchange file, the trace) are not inputs.
    if (dry_run_.Written(input.host_path)) continue;
    // Widths come from the shown entries alone, so a long work file name does not widen the
    // columns. The pointers hold only while inputs_ does not grow.
    shown.push_back(&input);
    name_width = std::max(name_width, input.dos_name.size());
    host_width = std::max(host_width, input.host_path.size());
  }
  std::string lines = DriveLines(main_directory) + "Files a run reads:\n";
  for (const Input* input : shown) {
    lines += "  " + Padded(toolkit::ShownName(input->dos_name), name_width) + "  " +
             Padded(toolkit::ShownName(input->host_path), host_width) + "  " + Status(*input) +
             "\n";
  }
  return lines;
}

}  // namespace report
