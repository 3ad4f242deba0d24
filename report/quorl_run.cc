#include "report/quorl_run.h"

#include "hostcfg/host_configuration.h"
#include "report/quorl_identity.h"
#include "report/stages.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/program.h"
#include "toolkit/text.h"

namespace report {

using hostcfg::PathIn;

namespace {

const char kUsage[] =
    "Usage: quorl NETWORKID=<n>\n"
    "\n"
    "Run from the KOVA board's main directory (where syspaths.cfg is). Writes quorl.txt, the\n"
    "report of which areas of network <n> this board and its client nodes carry, into the\n"
    "network's directory (the netdir= line of net.<n>).\n"
    "\n"
    "Environment:\n"
    "  KOVA_DRIVE_<X>             host directory that stands for DOS drive X:\n"
    "  KOVA_NET0_TYPE_KEY         net.0 unscrambling constants, 0 to 255, decimal or 0x hex\n"
    "  KOVA_NET0_NAME_SUBTRAHEND\n"
    "  KOVA_NET0_NAME_KEY\n"
    "\n"
    "Exit status: 0 report written, 1 fatal error, 2 a file operation was refused.\n";

std::string CommandTail(const std::vector<std::string>& arguments) {
  std::string tail;
  for (const auto& argument : arguments) {
    if (!tail.empty()) tail += " ";
    tail += argument;
  }
  return tail;
}

// Steps of a full run after the trace is open; a fatal condition or a refused file operation
// throws out of it.
void Report(hostcfg::Session& session, const std::string& command_tail, std::string& trace_name) {
  toolkit::Files& files = session.files;
  hostcfg::Host& host = session.host;
  session.console.ShowBanner(0);
  hostcfg::ReadHostConfiguration(session, command_tail);
  hostcfg::FindNetworkDirectory(session);
  files.OpenFile(PathIn(host.Paths.NetworkDirectory(), "quorl.txt"), "OUTPUT", "WRITE",
                 kReportChannel, 0);
  session.console.ShowBanner(kReportChannel);

  Run run;
  // The board's own node is the number on net.1's first line, whichever network is chosen.
  if (host.NetworkCount() >= 1) {
    run.OwnNode = toolkit::ToInteger(toolkit::NumberFromText(host.NetworkTable[1].FirstLineValue));
  }
  if (!files.FileExists(PathIn(host.Paths.NetworkDirectory(), "subslist.net"))) {
    throw toolkit::Fatal("*** Fatal Error - SUBSLIST.NET is missing ***");
  }
  LoadSubscriptionList(session, run);
  ScanClientNodes(session, run);
  ScanLocalAreas(session, run);
  WriteReport(session, run);
  files.Close(kWorkChannel);
  files.Delete(PathIn(host.Paths.NetworkDirectory(), "quorl.tmp"));
  files.Close(kReportChannel);
  session.console.FullScreenWindow();
  std::string main_directory = host.Paths.MainDirectory();
  toolkit::ChangeDirectory(files, main_directory);
  host.Paths.MainDirectory() = toolkit::FitToWidth(main_directory, hostcfg::kPathWidth);
  files.TraceFile(trace_name, "CLOSE");
}

}  // namespace

int RunQuorl(const std::vector<std::string>& arguments, Outside& outside) {
  toolkit::Identity identity = QuorlIdentity();
  for (const auto& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      outside.out << identity.title << " " << identity.version << "\n\n" << kUsage;
      return toolkit::kExitDone;
    }
    if (argument == "--version") {
      outside.out << toolkit::VersionText(identity);
      return toolkit::kExitDone;
    }
  }
  toolkit::Files files(outside.file_system, outside.paths, outside.clock, identity.short_name);
  toolkit::Console console(outside.terminal, files, identity);
  hostcfg::Host host;
  toolkit::Program program{kProgramName, outside.errors, [&] { console.Flush(); }};
  return toolkit::RunProgram(program, [&] {
    hostcfg::Session session{files, console, host,
                             hostcfg::Net0Keys::FromEnvironment(outside.environment)};
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    Report(session, CommandTail(arguments), trace_name);
    return toolkit::kExitDone;
  });
}

}  // namespace report
