#include "report/quorl_run.h"

#include <filesystem>
#include <optional>
#include <type_traits>

#include "hostcfg/command_line.h"
#include "hostcfg/host_configuration.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "report/quorl_identity.h"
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

const char kUsage[] =
    "Usage: quorl [-q] NETWORKID=<n>\n"
    "\n"
    "Run from the KOVA board's main directory (where syspaths.cfg is). Writes quorl.txt, the\n"
    "report of which areas of network <n> this board and its client nodes carry, into the\n"
    "network's directory (the netdir= line of net.<n>), and ends with one summary line.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet                print nothing but errors (for cron)\n"
    "  -h, --help                 this text\n"
    "  --version                  the program's name, version and release date\n"
    "\n"
    "Environment:\n"
    "  KOVA_DRIVE_<X>             host directory that stands for DOS drive X:\n"
    "  KOVA_NET0_TYPE_KEY         net.0 unscrambling constants, 0 to 255, decimal or 0x hex\n"
    "  KOVA_NET0_NAME_SUBTRAHEND\n"
    "  KOVA_NET0_NAME_KEY\n"
    "\n"
    "Exit status:\n"
    "  0    the report is written\n"
    "  1    a fault of the board or its settings; the message says which\n"
    "  2    the file system refused an operation on a named file\n"
    "  64   the command line is wrong\n"
    "  130  stopped by Ctrl-C (128 plus the signal for kill and a closed terminal)\n"
    "A run that does not end with 0 leaves the previous quorl.txt as it was.\n";

constexpr char kReportName[] = "quorl.txt";
// The new report is written under this name beside the old one and renamed over it whole.
constexpr char kNewReportName[] = "quorl.new";
constexpr char kWorkName[] = "quorl.tmp";

struct CommandLine {
  bool help = false, version = false, quiet = false;
  std::optional<int> network;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      return line;
    }
    if (argument == "--version") {
      line.version = true;
      return line;
    }
    if (argument == "--quiet" || argument == "-q") {
      line.quiet = true;
    } else if (hostcfg::IsNetworkWord(argument)) {
      if (line.network) throw toolkit::UsageError("NETWORKID= is given twice");
      line.network = hostcfg::NetworkNumber(argument);
    } else if (argument.starts_with("-")) {
      throw toolkit::UsageError("unknown option " + argument);
    } else {
      throw toolkit::UsageError("unexpected argument \"" + argument + "\"");
    }
  }
  return line;
}

std::string Plural(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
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
std::optional<platform::FolderLock> HoldNetworkDirectory(hostcfg::Session& session) {
  toolkit::Files& files = session.files;
  std::string folder = toolkit::StripTrailingBackslash(session.host.Paths.NetworkDirectory());
  std::filesystem::path host = platform::WholePath(files.HostPath(folder, "lock"));
  std::error_code error;
  auto lock = platform::FolderLock::TryTake(host, error);
  if (!lock && !error) {
    long holder = platform::FolderLock::Holder(host);
    session.console.ShowStatus("Waiting for the report run " +
                               (holder > 0 ? "of process " + std::to_string(holder) + " " : "") +
                               "on " + folder + " to end");
    session.console.Flush();
    lock = platform::FolderLock::Take(host, error);
  }
  if (error) {
    throw toolkit::FileError::Refused("lock", folder, host.string(), error.message(),
                                      "for this run's report");
  }
  return lock;
}

// The one line a full run ends with: where the report is, how many areas each section has and
// which optional files the run did without.
std::string Summary(hostcfg::Session& session, const Run& run, const SectionCounts& counts,
                    const std::string& report) {
  toolkit::Files& files = session.files;
  const hostcfg::Host& host = session.host;
  std::string summary = "Report written to " + report + " (" +
                        platform::WholePath(files.HostPath(report, "open")).string() +
                        "): " + Plural(counts.only_you, "area", "areas") + " only by you, " +
                        std::to_string(counts.you_and_clients) + " by you and your clients, " +
                        std::to_string(counts.only_clients) + " only by clients";
  std::vector<std::string> did_without;
  std::vector<std::string> optional_files = {"main.cfg",
                                             PathIn(host.Paths.NetworkFilesDirectory(), "net.1")};
  // define.net only names network 15.
  if (host.NetworkCount() >= 15) {
    optional_files.push_back(PathIn(host.Paths.NetworkFilesDirectory(), "define.net"));
  }
  for (const std::string& optional : optional_files) {
    auto mapped = files.Paths().ToHost(optional);
    if (!mapped.error && !mapped.found) did_without.push_back(optional + " is missing");
  }
  if (!run.nodes_without_file.empty()) {
    did_without.push_back(
        Plural(run.nodes_without_file.size(), "client node has", "client nodes have") +
        " no subscription file: " + Listed(run.nodes_without_file));
  }
  if (!run.areas_without_file.empty()) {
    did_without.push_back(Plural(run.areas_without_file.size(), "area has", "areas have") +
                          " no .NET file: " + Listed(run.areas_without_file));
  }
  for (const auto& part : did_without) summary += "; " + part;
  return summary;
}

// Steps of a full run after the trace is open; a fatal condition, a refused file operation or
// a stop signal throws out of it, and what the run made for itself goes with it.
std::string Report(hostcfg::Session& session, int network, std::string& trace_name) {
  toolkit::Files& files = session.files;
  hostcfg::Host& host = session.host;
  session.console.ShowBanner(0);
  hostcfg::ReadHostConfiguration(session, "NETWORKID=" + std::to_string(network));
  hostcfg::FindNetworkDirectory(session);
  // Everything the report cannot do without is there before anything is written.
  const std::string& directory = host.Paths.NetworkDirectory();
  hostcfg::RequireFile(files, PathIn(host.Paths.MainDirectory(), "database.cfg"));
  if (!files.FileExists(PathIn(directory, "subslist.net"))) {
    throw toolkit::Fatal("*** Fatal Error - SUBSLIST.NET is missing ***");
  }
  auto held = HoldNetworkDirectory(session);

  const std::string report = PathIn(directory, kReportName);
  toolkit::ScratchFile new_report(files, PathIn(directory, kNewReportName));
  toolkit::ScratchFile work(files, PathIn(directory, kWorkName));
  // The trace names the report as the board knows it.
  files.Trace(report, "OUTPUT", "WRITE", kReportChannel, 0);
  files.OpenDirect(new_report.name(), "OUTPUT", "WRITE", kReportChannel, 0);
  files.WriteOutEarly(kReportChannel);
  session.console.ShowBanner(kReportChannel);

  Run run;
  // The board's own node is the number on net.1's first line, whichever network is chosen.
  if (host.NetworkCount() >= 1) {
    run.OwnNode = toolkit::ToInteger(toolkit::NumberFromText(host.NetworkTable[1].FirstLineValue));
  }
  LoadSubscriptionList(session, run);
  ScanClientNodes(session, run);
  ScanLocalAreas(session, run);
  SectionCounts counts = WriteReport(session, run);
  files.Close(kWorkChannel);
  files.Delete(work.name());
  work.Release();
  session.console.CheckStop();
  // Only a whole report, on the disk, takes the old one's place.
  files.SyncToDisk(kReportChannel);
  files.Close(kReportChannel);
  files.Rename(new_report.name(), report);
  new_report.Release();

  session.console.FullScreenWindow();
  std::string main_directory = host.Paths.MainDirectory();
  toolkit::ChangeDirectory(files, main_directory);
  host.Paths.MainDirectory() = toolkit::FitToWidth(main_directory, hostcfg::kPathWidth);
  files.TraceFile(trace_name, "CLOSE");

  return Summary(session, run, counts, report);
}

}  // namespace

int RunQuorl(const std::vector<std::string>& arguments, Outside& outside) {
  toolkit::Identity identity = QuorlIdentity();
  toolkit::Program program{kProgramName, outside.errors};
  CommandLine line;
  if (int status = toolkit::RunProgram(program,
                                       [&] {
                                         line = ParseCommandLine(arguments);
                                         return toolkit::kExitDone;
                                       });
      status != toolkit::kExitDone) {
    return status;
  }
  if (line.help) {
    outside.out << toolkit::VersionLine(identity) << "\n\n" << kUsage;
    return toolkit::kExitDone;
  }
  if (line.version) {
    outside.out << toolkit::VersionText(identity);
    return toolkit::kExitDone;
  }

  platform::MemoryTerminal silent;
  platform::Terminal& terminal = line.quiet ? silent : outside.terminal;
  toolkit::Files files(outside.file_system, outside.paths, outside.clock, identity.short_name);
  toolkit::Console console(terminal, files, identity);
  if (outside.stop_signals != nullptr) {
    console.StopWhen([&] { return outside.stop_signals->Pending(); });
  }
  hostcfg::Host host;
  std::string left_trace;
  program.before_message = [&] { terminal.Finish(); };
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
  return toolkit::RunProgram(program, [&] {
    hostcfg::Session session{files, console, host,
                             hostcfg::Net0Keys::FromEnvironment(outside.environment)};
    if (!line.network) throw toolkit::Fatal("*** Fatal Error - NETWORKID= statement missing ***");
    // Nothing is left behind by a run started outside the board: the trace comes after this.
    hostcfg::ProveMainDirectory(files);
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    // Left behind by a run that stops from here on, and named in its last message.
    left_trace = trace_name;
    std::string summary = Report(session, *line.network, trace_name);
    left_trace.clear();
    terminal.Finish();
    if (!line.quiet) outside.out << summary << "\n" << std::flush;
    return toolkit::kExitDone;
  });
}

}  // namespace report
