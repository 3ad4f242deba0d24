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
};

// Message commands (kova_fido_messages.cc).
void ExportCommand(FidoContext& c, const FidoCommandLine& line);
void PackCommand(FidoContext& c, const FidoCommandLine& line);
void ImportCommand(FidoContext& c, const FidoCommandLine& line);

// Lookups (kova_fido_lookups.cc). AddressCommand reads no file and needs no context.
void PhoneCommand(FidoContext& c, const FidoCommandLine& line);
void RouteCommand(FidoContext& c, const FidoCommandLine& line);
void AddressCommand(std::ostream& out, const FidoCommandLine& line);

}  // namespace apps
