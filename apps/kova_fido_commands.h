// kova-fido's commands, once the board's configuration and the Fido settings are loaded.
#pragma once

#include <filesystem>
#include <ostream>

#include "apps/kova_fido_command_line.h"
#include "fido/gateway.h"
#include "hostcfg/host_configuration.h"

namespace apps {

// Everything a command works with once the toolkit is set up.
struct FidoContext {
  hostcfg::Session& session;
  fido::Gateway& gateway;
  std::filesystem::path start;  // the directory the program was started in
  std::ostream& out;
  std::ostream& errors;  // lines about single files that do not stop the command
};

// Message commands (kova_fido_messages.cc).
// Export returns kExitBusy when another export holds netdir's busy flag (nothing changed).
int ExportCommand(FidoContext& c, const FidoCommandLine& line);
// Pack and unpack return their exit status: kExitBusy when another program holds a busy flag
// (nothing changed), kExitFileError from unpack when a packet was set aside as bad.
int PackCommand(FidoContext& c, const FidoCommandLine& line);
void ImportCommand(FidoContext& c, const FidoCommandLine& line);
int UnpackCommand(FidoContext& c, const FidoCommandLine& line);

// Lookups (kova_fido_lookups.cc): they print their answer also when they find nothing, and
// then return kExitNotFound. AddressCommand reads no file and needs no context.
int PhoneCommand(FidoContext& c, const FidoCommandLine& line);
int RouteCommand(FidoContext& c, const FidoCommandLine& line);
void AddressCommand(std::ostream& out, const FidoCommandLine& line);

}  // namespace apps
