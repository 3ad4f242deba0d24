#include "apps/kova_fido_run.h"

#include "apps/kova_fido_command_line.h"
#include "apps/kova_fido_commands.h"
#include "fido/fido_configuration.h"
#include "fido/gateway_tables.h"
#include "hostcfg/host_configuration.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/licence.h"

namespace apps {
namespace {

void RunCommand(FidoContext& c, const FidoCommandLine& line) {
  const std::string& command = line.command;
  if (command == "export") {
    ExportCommand(c, line);
  } else if (command == "pack") {
    PackCommand(c, line);
  } else if (command == "import") {
    ImportCommand(c, line);
  } else if (command == "phone") {
    PhoneCommand(c, line);
  } else if (command == "route") {
    RouteCommand(c, line);
  }
}

}  // namespace

int RunKovaFido(const std::vector<std::string>& arguments, FidoOutside& outside) {
  FidoCommandLine line;
  try {
    line = ParseFidoCommandLine(arguments);
    if (line.version) {
      outside.out << kFidoIdentity.title << " " << kFidoIdentity.version << " ("
                  << kFidoIdentity.release_date << ")\n"
                  << toolkit::kLicence;
      return kExitDone;
    }
    if (line.help) {
      outside.out << FidoHelpText(line.command);
      return kExitDone;
    }
    CheckFidoCommandLine(line);
  } catch (const UsageError& error) {
    outside.errors << "kova-fido: " << error.what() << "\nTry 'kova-fido --help'.\n";
    return kExitUsage;
  }
  if (line.command == "address") {
    AddressCommand(outside.out, line);
    return kExitDone;
  }

  platform::MemoryTerminal silent;
  platform::Terminal& terminal =
      line.quiet ? static_cast<platform::Terminal&>(silent) : outside.status;
  toolkit::Files files(outside.file_system, outside.paths, outside.clock, kFidoIdentity.short_name);
  toolkit::Console console(terminal, files, kFidoIdentity);
  hostcfg::Host host;
  try {
    hostcfg::Session session{files, console, host,
                             hostcfg::Net0Keys::FromEnvironment(outside.environment)};
    fido::Gateway gateway(session);
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    hostcfg::ReadHostConfiguration(session, *line.network_word);
    fido::LoadFidoConfiguration(gateway);
    fido::LoadGatewayTables(gateway);
    FidoContext context{session, gateway, outside.paths.StartDirectory(), outside.out};
    RunCommand(context, line);
    console.Flush();
    files.TraceFile(trace_name, "CLOSE");
    return kExitDone;
  } catch (const toolkit::Fatal& fatal) {
    console.Flush();
    outside.errors << fatal.what() << "\n";
    return kExitFatal;
  } catch (const toolkit::FileError& error) {
    console.Flush();
    outside.errors << "kova-fido: " << error.what() << "\n";
    return kExitFileError;
  } catch (const UsageError& error) {
    console.Flush();
    outside.errors << "kova-fido: " << error.what() << "\nTry 'kova-fido --help'.\n";
    return kExitUsage;
  }
}

}  // namespace apps
