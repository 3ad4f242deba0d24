// kova-fido's command line: the words it takes, their checks and the help texts.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/console.h"
#include "toolkit/program.h"

namespace apps {

extern const toolkit::Identity kFidoIdentity;

// A mistake on the command line: the family's one usage error, exit status 64.
using toolkit::UsageError;

struct FidoCommandLine {
  std::optional<std::string> network_word;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> attach_list;
  std::optional<std::string> password;
  std::optional<std::string> to;
  std::optional<std::string> outbound;
  std::optional<std::string> flavour;
  std::optional<std::string> list;
};

// The words after the program's name; throws UsageError for an unknown option or one without
// its value.
FidoCommandLine ParseFidoCommandLine(const std::vector<std::string>& arguments);

// Throws UsageError unless the command exists and has what it needs.
void CheckFidoCommandLine(const FidoCommandLine& line);

// The help text of the command named, or the program's when no such command exists.
std::string_view FidoHelpText(const std::string& command);

}  // namespace apps
