#include "report/quorl_run.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>

#include "hostcfg/command_line.h"
#include "hostcfg/host_configuration.h"
#include "platform/dry_run_file_system.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/process.h"
#include "report/quorl_check.h"
#include "report/quorl_identity.h"
#include "report/quorl_options.h"
#include "report/replaced_files.h"
#include "report/report_json.h"
#include "report/report_json_previous.h"
#include "report/stages.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/program.h"
#include "toolkit/scratch_file.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;

namespace {

constexpr char kReportName[] = "quorl.txt";
// The new report is written under this name beside the old one and renamed over it whole.
constexpr char kNewReportName[] = "quorl.new";
constexpr char kWorkName[] = "quorl.tmp";
constexpr char kJsonName[] = "quorl.json";
constexpr char kNewJsonName[] = "quorl.json.new";
// The JSON's channel: untraced, on none the board's own runs use.
constexpr int kJsonChannel = 6;

std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

void ShowWaiting(hostcfg::Session& session, const std::filesystem::path& host,
                 const std::string& folder) {
  long holder = platform::FolderLock::Holder(host);
  session.console.ShowStatus("Waiting for the report run " +
                             (holder > 0 ? "of process " + std::to_string(holder) + " " : "") +
                             "on " + folder + " to end");
  session.console.Flush();
}

// A name from a board file as the summary shows it: a control byte becomes "?", so that a
// name holding escape codes cannot drive the operator's terminal.
std::string Shown(const std::string& name) {
  std::string shown = name;
  for (char& byte : shown) {
    auto code = static_cast<unsigned char>(byte);
    if (code < 0x20 || code == 0x7F) byte = '?';
  }
  return shown;
}

// The first few of a list, and how many more: a board without thousands of area files must
// not make a summary line of thousands of names.
template <typename List>
std::string Listed(const List& items) {
  constexpr std::size_t kMostShown = 10;
  std::string text;
  std::size_t shown = 0;
  for (const auto& item : items) {
    if (shown == kMostShown) break;
    if (shown++ > 0) text += ", ";
    if constexpr (std::is_same_v<typename List::value_type, std::string>) {
      text += Shown(item);
    } else {
      text += std::to_string(item);
    }
  }
  if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
  return text;
}

// Takes the network directory for this run: two runs for one network would share the work
// file and the new report. A run for another network has another directory and goes on.
// Another run's hold is waited for as long as `wait` says (without end when it says nothing);
// beyond that the run gives up, naming the holder.
std::optional<platform::FolderLock> HoldNetworkDirectory(hostcfg::Session& session,
                                                         std::optional<std::chrono::seconds> wait) {
  toolkit::Files& files = session.files;
  std::string folder = toolkit::StripTrailingBackslash(session.host.Paths.NetworkDirectory());
  std::filesystem::path host = platform::WholePath(files.HostPath(folder, "lock"));
  std::error_code error;
  auto lock = platform::FolderLock::TryTake(host, error);
  if (!lock && !error && !wait) {
    ShowWaiting(session, host, folder);
    lock = platform::FolderLock::Take(host, error);
  } else if (!lock && !error) {
    // Asked again every so often, the time counted through the clock, so that tests move it.
    constexpr std::chrono::milliseconds kPoll(100);
    std::chrono::microseconds waited(0);
    if (*wait > waited) ShowWaiting(session, host, folder);
    while (!lock && !error && waited < *wait) {
      auto step = std::min<std::chrono::microseconds>(kPoll, *wait - waited);
      files.Clock().Sleep(step);
      waited += step;
      session.console.CheckStop();
      lock = platform::FolderLock::TryTake(host, error);
    }
    if (!lock && !error) {
      long holder = platform::FolderLock::Holder(host);
      auto seconds = static_cast<std::size_t>(wait->count());
      throw toolkit::Busy(
          "the report run " + (holder > 0 ? "of process " + std::to_string(holder) + " " : "") +
          "holds " + folder +
          (seconds == 0 ? " (--no-wait)"
                        : "; gave up after " + Plural(seconds, "second", "seconds")));
    }
  }
  if (error) {
    throw toolkit::FileError::Refused("lock", folder, host.string(), error.message(),
                                      "for this run's report");
  }
  return lock;
}

// The optional files the run did without, as the summary line and the JSON name them.
DidWithout WhatTheRunDidWithout(hostcfg::Session& session, const Run& run) {
  const hostcfg::Host& host = session.host;
  DidWithout did_without{{}, run.nodes_without_file, run.areas_without_file};
  std::vector<std::string> optional_files = {"main.cfg",
                                             PathIn(host.Paths.NetworkFilesDirectory(), "net.1")};
  // define.net only names network 15.
  if (host.NetworkCount() >= 15) {
    optional_files.push_back(PathIn(host.Paths.NetworkFilesDirectory(), "define.net"));
  }
  for (const std::string& optional : optional_files) {
    auto mapped = session.files.Paths().ToHost(optional);
    if (!mapped.error && !mapped.found) did_without.files.push_back(optional);
  }
  return did_without;
}

// The one line a full run ends with: where the report is, how many areas each section has and
// which optional files the run did without.
std::string Summary(hostcfg::Session& session, const DidWithout& did_without,
                    const SectionCounts& counts, const std::string& report, bool check) {
  toolkit::Files& files = session.files;
  std::string summary = (check ? "A run would write " : "Report written to ") + report + " (" +
                        platform::WholePath(files.HostPath(report, "open")).string() +
                        "): " + Plural(counts.only_you, "area", "areas") + " only by you, " +
                        std::to_string(counts.you_and_clients) + " by you and your clients, " +
                        std::to_string(counts.only_clients) + " only by clients";
  for (const std::string& file : did_without.files) summary += "; " + file + " is missing";
  if (!did_without.nodes_without_file.empty()) {
    summary +=
        "; " +
        Plural(did_without.nodes_without_file.size(), "client node has", "client nodes have") +
        " no subscription file: " + Listed(did_without.nodes_without_file);
  }
  if (!did_without.areas_without_file.empty()) {
    summary += "; " + Plural(did_without.areas_without_file.size(), "area has", "areas have") +
               " no .NET file: " + Listed(did_without.areas_without_file);
  }
  return summary;
}

// What a full run tells its caller.
struct Outcome {
  std::string summary;
  std::optional<Previous> previous;
  std::vector<Change> changes;
};

// Steps of a full run after the trace is open; a fatal condition, a refused file operation or
// a stop signal throws out of it, and what the run made for itself goes with it.
Outcome Report(hostcfg::Session& session, const QuorlOptions& options, std::string& trace_name) {
  const int network = *options.network;
  toolkit::Files& files = session.files;
  hostcfg::Host& host = session.host;
  session.console.ShowBanner();
  hostcfg::ReadHostConfiguration(session, "NETWORKID=" + std::to_string(network));
  hostcfg::FindNetworkDirectory(session);
  // Everything the report cannot do without is there before anything is written.
  const std::string& directory = host.Paths.NetworkDirectory();
  hostcfg::RequireFile(files, PathIn(host.Paths.MainDirectory(), "database.cfg"));
  const std::string list = PathIn(directory, "subslist.net");
  if (!files.FileExists(list)) {
    files.NoteFinding(list, toolkit::Files::Finding::kMissing);
    throw toolkit::Fatal("*** Fatal Error - SUBSLIST.NET is missing (" +
                         platform::WholePath(files.HostPath(list, "open")).string() + ") ***");
  }
  // A check changes nothing and waits for nobody: it reads what is there now.
  std::optional<platform::FolderLock> held;
  if (!options.check) held = HoldNetworkDirectory(session, options.wait);
  const std::string json = PathIn(directory, kJsonName);
  Outcome outcome;
  // Another program's file of that name is told at once; the rest of it is read beside the
  // scans and the report, and compared with once the report is written.
  PreviousJson previous(files, json, network);

  const std::string report = PathIn(directory, kReportName);
  toolkit::ScratchFile new_report(files, PathIn(directory, kNewReportName));
  toolkit::ScratchFile work(files, PathIn(directory, kWorkName));
  // The trace names the report as the board knows it.
  files.Trace(report, toolkit::FileMode::kOutput, toolkit::FileAccess::kWrite, kReportChannel, 0);
  toolkit::BoardFile report_file = files.OpenDirect(new_report.name(), toolkit::FileMode::kOutput,
                                                    toolkit::FileAccess::kWrite, kReportChannel);
  report_file.WriteOutEarly();
  session.console.ShowBanner(report_file);

  Run run;
  // The board's own node is the number on net.1's first line, whichever network is chosen.
  if (host.NetworkCount() >= 1) {
    run.OwnNode = toolkit::ToInteger(toolkit::NumberFromText(host.NetworkTable[1].FirstLineValue));
  }
  toolkit::BoardFile work_file = LoadSubscriptionList(session, run);
  ScanClientNodes(session, run);
  ScanLocalAreas(session, run);
  // The same report for scripts, untraced: the board knows only quorl.txt, written beside
  // it. A check reads the previous one, which could stop a run, and has no use for a new one.
  const DidWithout did_without = WhatTheRunDidWithout(session, run);
  toolkit::ScratchFile new_json(files, PathIn(directory, kNewJsonName));
  toolkit::BoardFile json_file;
  std::optional<JsonPass> json_pass;
  if (!options.check) {
    json_file = files.OpenDirect(new_json.name(), toolkit::FileMode::kOutput,
                                 toolkit::FileAccess::kWrite, kJsonChannel);
    json_file.WriteOutEarly();
    json_pass.emplace(
        JsonPass{json_file, JsonFacts{network, host.Settings.BoardName(),
                                      files.Clock().Iso8601Text(), run.OwnNode, did_without}});
  }
  SectionCounts counts =
      WriteReport(run, work_file, report_file, json_pass ? &*json_pass : nullptr);
  // What the report pass needed and no longer does goes back to the system first.
  platform::ReturnFreedMemory();
  outcome.previous = previous.Take();
  if (json_pass) {
    try {
      outcome.changes =
          WriteJsonEnd(run, work_file, *json_pass, outcome.previous ? &*outcome.previous : nullptr);
    } catch (const JsonError& bad) {  // changed since it was read first
      throw previous.NotOurs(bad);
    }
  }
  // The work file and the old reports are freed beside the syncs and renames. A check
  // removes and renames nothing on the disk.
  ReplacedFiles replaced(files.Host(), !options.check && platform::UsableCores() > 1);
  auto host_of = [&](const std::string& name) {
    return platform::WholePath(files.HostPath(name, "open"));
  };
  work_file.Close();
  replaced.Hold(host_of(work.name()));
  files.Delete(work.name());
  work.Release();
  replaced.LetGo();
  session.console.CheckStop();
  // Only whole reports, both on the disk, take the old ones' places.
  const bool with_json = json_file.IsOpen();
  report_file.SyncToDisk();
  if (with_json) json_file.SyncToDisk();
  report_file.Close();
  json_file.Close();
  replaced.Hold(host_of(report));
  files.Rename(new_report.name(), report);
  new_report.Release();
  if (with_json) {
    replaced.Hold(host_of(json));
    files.Rename(new_json.name(), json);
  }
  new_json.Release();
  replaced.LetGo();

  session.console.FullScreenWindow();
  std::string main_directory = host.Paths.MainDirectory();
  toolkit::ChangeDirectory(files, main_directory);
  host.Paths.MainDirectory() = toolkit::FitToWidth(main_directory, hostcfg::kPathWidth);
  files.TraceFile(trace_name, "CLOSE");

  outcome.summary = Summary(session, did_without, counts, report, options.check);
  return outcome;
}

// What --changes prints: nothing with -q when there is nothing to say.
std::string ChangesText(const Outcome& outcome, bool quiet) {
  if (!outcome.previous) return quiet ? "" : "No earlier quorl.json to compare with\n";
  const std::string since = " since the run of " + outcome.previous->report.time;
  if (outcome.changes.empty()) return quiet ? "" : "Nothing changed" + since + "\n";
  std::string text = "Changes" + since + ":\n";
  for (const Change& change : outcome.changes) text += "  " + ChangeLine(change) + "\n";
  return text;
}

}  // namespace

int RunQuorl(const std::vector<std::string>& arguments, Outside& outside) {
  toolkit::Identity identity = QuorlIdentity();
  toolkit::Program program{kProgramName, outside.errors};
  QuorlOptions line;
  if (int status = toolkit::RunProgram(program,
                                       [&] {
                                         line = ParseQuorlOptions(arguments);
                                         return toolkit::kExitDone;
                                       });
      status != toolkit::kExitDone) {
    return status;
  }
  if (line.help) {
    outside.out << toolkit::VersionLine(identity) << "\n\n" << kQuorlUsage;
    return toolkit::kExitDone;
  }
  if (line.version) {
    outside.out << toolkit::VersionText(identity);
    return toolkit::kExitDone;
  }

  platform::MemoryTerminal silent;
  // A check runs as a run does on a file system that keeps every change in memory, and shows
  // what the run found instead of its screen.
  std::optional<platform::DryRunFileSystem> dry_run;
  std::optional<platform::DosPaths> dry_run_paths;
  if (line.check) {
    dry_run.emplace(outside.file_system);
    dry_run_paths.emplace(*dry_run, outside.paths.StartDirectory(), outside.environment);
  }
  platform::Terminal& terminal = line.quiet || line.check ? silent : outside.terminal;
  platform::DosPaths& paths = line.check ? *dry_run_paths : outside.paths;
  toolkit::Files files(line.check ? *dry_run : outside.file_system, paths, outside.clock,
                       identity.short_name);
  std::optional<RunCheck> check;
  if (line.check) check.emplace(files, *dry_run, outside.environment);
  toolkit::Console console(terminal, files, identity);
  if (outside.stop_signals != nullptr) {
    console.StopWhen([&] { return outside.stop_signals->Pending(); });
  }
  hostcfg::Host host;
  std::string left_trace;
  // What the check found comes first, then the message of what would stop a run.
  auto show_check = [&] {
    if (check && !line.quiet) outside.out << check->Lines(host.Paths.MainDirectory()) << std::flush;
  };
  program.before_message = [&] {
    terminal.Finish();
    show_check();
  };
  program.closing_note = [&]() -> std::string {
    if (left_trace.empty()) return "";
    std::string host_path =
        (outside.paths.StartDirectory() / left_trace).lexically_normal().string();
    if (toolkit::Trim(host.Paths.MainDirectory()).empty()) {
      return "the open trace is in " + host_path;
    }
    return "the open trace is in " + PathIn(host.Paths.MainDirectory(), left_trace) + " (" +
           host_path + ")";
  };
  if (outside.stop_signals != nullptr) {
    program.pending_signal = [&] { return outside.stop_signals->Pending(); };
  }
  int status = toolkit::RunProgram(program, [&] {
    hostcfg::Session session{files, console, host,
                             hostcfg::Net0Keys::FromEnvironment(outside.environment)};
    if (!line.network) throw toolkit::Fatal("*** Fatal Error - NETWORKID= statement missing ***");
    // Nothing is left behind by a run started outside the board: the trace comes after this.
    hostcfg::ProveMainDirectory(files);
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    // Left behind by a run that stops from here on, and named in its last message; a
    // check's is in memory only.
    if (!line.check) left_trace = trace_name;
    Outcome outcome;
    try {
      outcome = Report(session, line, trace_name);
    } catch (const toolkit::Busy&) {
      // Giving up on a held network is no fault of the board: there is nothing to look into.
      files.TraceFile(trace_name, "CLOSE");
      left_trace.clear();
      throw;
    }
    left_trace.clear();
    terminal.Finish();
    show_check();
    if (!line.quiet) outside.out << outcome.summary << "\n";
    if (line.changes) outside.out << ChangesText(outcome, line.quiet);
    outside.out << std::flush;
    return toolkit::kExitDone;
  });
  // A check says only whether a run would succeed: a refused file would stop it as a fault
  // of the board does.
  if (line.check && status == toolkit::kExitFileError) status = toolkit::kExitFatal;
  return status;
}

}  // namespace report
