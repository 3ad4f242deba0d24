#include "apps/kova_fido_command_line.h"

#include "fido/packet_format.h"
#include "toolkit/text.h"

namespace apps {

const toolkit::Identity kFidoIdentity{"KOVA Fido Gateway Toolkit", "KFIDO", "5.60.01",
                                      "4th February 1993"};

namespace {

const char kUsage[] =
    "Usage: kova-fido [--quiet] NETWORKID=<n> COMMAND [ARGUMENTS]\n"
    "       kova-fido address ADDRESS\n"
    "\n"
    "Run from the KOVA board's main directory (where syspaths.cfg is). Network <n>\n"
    "must be a Fido network (type 4 in net.0) with its Fido keys in net.<n>.\n"
    "NETWORKID=<n> may stand anywhere on the line.\n"
    "\n"
    "Commands:\n"
    "  export FILE...         each host message FILE becomes a new .MSG in netdir\n"
    "  pack PACKET MSG...     appends stored messages to a type-2 packet\n"
    "  import MSG HOSTFILE    appends a stored message to a host message file\n"
    "  phone ADDRESS          the node's telephone number from the nodelist\n"
    "  route ADDRESS          the first route entry that matches the address\n"
    "  address ADDRESS        zone, net, node, point and the normalized form\n"
    "\n"
    "Options:\n"
    "  --quiet, -q            no status lines on standard error\n"
    "  --help, -h             this text; after a command, that command's help\n"
    "  --version              the program's name and version\n"
    "\n"
    "Results go to standard output, status lines and errors to standard error.\n"
    "\n"
    "Environment: KOVA_DRIVE_<X> (host directory of DOS drive X:);\n"
    "KOVA_NET0_TYPE_KEY, KOVA_NET0_NAME_SUBTRAHEND, KOVA_NET0_NAME_KEY (net.0\n"
    "unscrambling, 0 to 255).\n"
    "\n"
    "Exit status: 0 done, 1 fatal error, 2 a file is missing, unusable or refused,\n"
    "64 usage error.\n";

struct CommandHelp {
  std::string_view name;
  std::string_view text;
};

const CommandHelp kCommandHelp[] = {
    {"export",
     "Usage: kova-fido NETWORKID=<n> export FILE...\n"
     "\n"
     "Each FILE holds one host message: the 582-byte host message header followed by\n"
     "its text, as long as the header's text length field says. Each becomes a new\n"
     "stored message N.MSG in the network's netdir, and the path of each one written\n"
     "is printed. Every FILE is checked before the first is exported.\n"},
    {"pack",
     "Usage: kova-fido NETWORKID=<n> pack PACKET MSG... [--attach-list FILE]\n"
     "                                    [--password WORD] [--to ADDRESS]\n"
     "\n"
     "Completes each stored message's addresses from its control lines and appends\n"
     "it to the FTS-0001 type-2 PACKET, which then ends with its closing pair of NUL\n"
     "bytes. A PACKET that does not exist is first given a packet header from\n"
     "systemid to the first message's destination (or to --to ADDRESS), dated now,\n"
     "with the password WORD (at most 8 characters; blank without). The paths of\n"
     "private file attaches are appended to the attach list FILE, which such a\n"
     "message needs. Prints the packet's path.\n"},
    {"import",
     "Usage: kova-fido NETWORKID=<n> import MSG HOSTFILE\n"
     "\n"
     "Appends the stored message MSG to the host message file HOSTFILE: a host\n"
     "message header (from-user, to-user and subject of MSG; the base name EMAIL, or\n"
     "the base of the echo area that its AREA: line names; the text length) and the\n"
     "text in lines of at most 80 characters without control lines. Prints the host\n"
     "file's path.\n"},
    {"phone",
     "Usage: kova-fido NETWORKID=<n> phone ADDRESS\n"
     "\n"
     "Looks the node up in the nodelist extract of its zone (zorna.zon, netlist.<k>)\n"
     "and prints its telephone number, which is also recorded as a dial= line in\n"
     "net.<n>. Prints Missing when the extract has no line for the address.\n"},
    {"route",
     "Usage: kova-fido NETWORKID=<n> route ADDRESS\n"
     "\n"
     "Prints the index of the first zorna.rou entry whose pattern matches the\n"
     "address and that entry's route address, or that no route matches.\n"},
    {"address",
     "Usage: kova-fido address ADDRESS\n"
     "\n"
     "Prints the address's zone, net, node and point and its normalized form as\n"
     "key=value lines. Reads no file.\n"},
};

bool IsNetworkWord(const std::string& argument) {
  return toolkit::UpperCase(argument).starts_with("NETWORKID=");
}

// "--name VALUE" or "--name=VALUE".
bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name,
                std::optional<std::string>& value) {
  const std::string& argument = arguments[i];
  if (argument == name) {
    if (i + 1 >= arguments.size()) throw UsageError(std::string(name) + " needs a value");
    value = arguments[++i];
    return true;
  }
  std::string with_equals = std::string(name) + "=";
  if (argument.starts_with(with_equals)) {
    value = argument.substr(with_equals.size());
    return true;
  }
  return false;
}

}  // namespace

FidoCommandLine ParseFidoCommandLine(const std::vector<std::string>& arguments) {
  FidoCommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (IsNetworkWord(argument)) {
      line.network_word = argument;
    } else if (argument == "--quiet" || argument == "-q") {
      line.quiet = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (TakeOption(arguments, i, "--attach-list", line.attach_list) ||
               TakeOption(arguments, i, "--password", line.password) ||
               TakeOption(arguments, i, "--to", line.to)) {
      continue;
    } else if (argument.size() > 1 && argument[0] == '-') {
      throw UsageError("unknown option " + argument);
    } else if (line.command.empty()) {
      line.command = argument;
    } else {
      line.operands.push_back(argument);
    }
  }
  return line;
}

namespace {

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& help : kCommandHelp) {
    if (help.name == name) return &help;
  }
  return nullptr;
}

}  // namespace

void CheckFidoCommandLine(const FidoCommandLine& line) {
  if (FindCommand(line.command) == nullptr) {
    throw UsageError(line.command.empty() ? "no command given" : "unknown command " + line.command);
  }
  std::size_t n = line.operands.size();
  const std::string& c = line.command;
  bool fits = (c == "export" && n >= 1) || (c == "pack" && n >= 2) || (c == "import" && n == 2) ||
              ((c == "phone" || c == "route" || c == "address") && n == 1);
  if (!fits)
    throw UsageError("wrong number of arguments for " + c + "; see kova-fido " + c + " --help");
  if (c != "pack" && (line.attach_list || line.password || line.to)) {
    throw UsageError("--attach-list, --password and --to belong to pack");
  }
  if (line.password && line.password->size() > fido::packet_format::kPasswordWidth) {
    throw UsageError("a packet password has at most 8 characters");
  }
  if (c != "address" && !line.network_word) {
    throw UsageError(c + " needs NETWORKID=<n>");
  }
}

std::string_view FidoHelpText(const std::string& command) {
  const CommandHelp* help = FindCommand(command);
  return help != nullptr ? help->text : std::string_view(kUsage);
}

}  // namespace apps
