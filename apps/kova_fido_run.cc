/*
 * Carries one run from the argument list to an exit code, inside toolkit::RunProgram. Version,
 * help and address requests are answered before any board file is opened. Other commands get
 * files, console, session and gateway built in that order, each resting on the ones before, then
 * the configuration is loaded and RunCommand picks the handler.
 */
#include "apps/kova_fido_run.h"

#include "apps/kova_fido_command_line.h"
#include "apps/kova_fido_commands.h"
#include "fido/fido_configuration.h"
#include "fido/gateway_tables.h"
#include "hostcfg/host_configuration.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/program.h"

namespace apps {
namespace {

// Import returns no code, so it falls through to kExitDone. An unlisted command word would do the
// same, so a new command needs its own line here.
int RunCommand(FidoContext& c, const FidoCommandLine& line) {
  const std::string& command = line.command;
  if (command == "pack") return PackCommand(c, line);
  if (command == "unpack") return UnpackCommand(c, line);
  if (command == "phone") return PhoneCommand(c, line);
  if (command == "route") return RouteCommand(c, line);
  if (command == "export") return ExportCommand(c, line);
  if (command == "import") {
    ImportCommand(c, line);
  }
  return kExitDone;
}

}  // namespace

int RunKovaFido(const std::vector<std::string>& arguments, FidoOutside& outside) {
  toolkit::Program program{"kova-fido", outside.errors, [&] { outside.status.Flush(); }};
  // Without stop signals the hook stays unset.
  if (outside.stop_signals != nullptr) {
    program.pending_signal = [&] { return outside.stop_signals->Pending(); };
  }
  return toolkit::RunProgram(program, [&] {
    FidoCommandLine line = ParseFidoCommandLine(arguments);
    if (line.version) {
      outside.out << toolkit::VersionText(kFidoIdentity);
      return kExitDone;
    }
    if (line.help) {
      outside.out << FidoHelpText(line.command);
      return kExitDone;
    }
    // Comes after version and help, so those work without a complete command line, and before the
    // dereference of `line.network_word` below.
    CheckFidoCommandLine(line);
    if (line.command == "address") {
      AddressCommand(outside.out, line);
      return kExitDone;
    }

    // Takes the status lines of a quiet run; error messages still reach `outside.errors`. Declared
    // ahead of the console, which uses it until the end.
    platform::MemoryTerminal silent;
    platform::Terminal& terminal =
        line.quiet ? static_cast<platform::Terminal&>(silent) : outside.status;
    toolkit::Files files(outside.file_system, outside.paths, outside.clock,
                         kFidoIdentity.short_name);
    toolkit::Console console(terminal, files, kFidoIdentity);
    if (outside.stop_signals != nullptr) {
      console.StopWhen([&] { return outside.stop_signals->Pending(); });
    }
    hostcfg::Host host;
    hostcfg::Session session{files, console, host,
                             hostcfg::Net0Keys::FromEnvironment(outside.environment)};
    fido::Gateway gateway(session);
    // A run started outside the board leaves no trace there.
    hostcfg::ProveMainDirectory(files);
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    hostcfg::ReadHostConfiguration(session, *line.network_word);
    fido::LoadFidoConfiguration(gateway);
    fido::LoadGatewayTables(gateway);
    FidoContext context{session, gateway, outside.paths.StartDirectory(), outside.out,
                        outside.errors};
    // The handlers read gateway settings such as netdir, so they run after the loading steps.
    int status = RunCommand(context, line);
    console.Flush();
    files.TraceFile(trace_name, "CLOSE");
    return status;
  });
}

}  // namespace apps
