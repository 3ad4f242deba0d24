/*
 * Turns the program's words into a FidoCommandLine and tests that line before a command works with
 * it. ParseFidoCommandLine only sorts words into fields and refuses unknown options or missing
 * values; CheckFidoCommandLine then judges the fields together, so an option may stand before or
 * after its command. A line with just --help or --version has no command and would fail the check,
 * so a caller has to act on those two flags between the calls. One table, kCommandHelp, supplies
 * both the help texts and the list of commands that exist. Mistakes leave as UsageError, and no
 * function here prints or keeps state.
 */
#include "apps/kova_fido_command_line.h"

#include "fido/outbound.h"
#include "fido/packet_format.h"
#include "toolkit/text.h"

namespace apps {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header, included above, is what lets other files link to this one.
const toolkit::Identity kFidoIdentity{"KOVA Fido Gateway Toolkit", "KFIDO", "5.60.01",
                                      "4th February 1993"};

namespace {

// FidoHelpText falls back to this text when the command is empty or unknown. It is kept by hand,
// so a change to a command, an option or an exit status has to be made here as well as in
// kCommandHelp and the checks.
const char kUsage[] =
    "Usage: kova-fido [--quiet] NETWORKID=<n> COMMAND [ARGUMENTS]\n"
    "       kova-fido address ADDRESS\n"
    "\n"
    "Run from the KOVA board's main directory (where syspaths.cfg is). Network <n>\n"
    "must be a Fido network (type 4 in net.0) with its Fido keys in net.<n>.\n"
    "NETWORKID=<n> may stand anywhere on the line.\n"
    "\n"
    "Commands:\n"
    "  export [--list LIST] FILE...\n"
    "                         every host message in FILE becomes a new .MSG in netdir\n"
    "  pack PACKET MSG...     appends stored messages to a type-2 packet\n"
    "  pack --outbound DIR --to ADDRESS MSG...\n"
    "                         packs them into the node's packet in a binkd outbound\n"
    "  unpack INBOUND         every packet in INBOUND becomes stored messages\n"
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
    "4 not found (phone printed Missing, route found no route), 5 busy (another\n"
    "program holds the busy flag; nothing was changed), 64 usage error (also an\n"
    "ADDRESS that is not ZONE:NET/NODE[.POINT]), 128 plus the signal when stopped\n"
    "by SIGINT, SIGTERM or SIGHUP.\n";

// Both views point into string literals, which live as long as the program, so entries and the
// views handed out from them never dangle.
struct CommandHelp {
  std::string_view name;
  std::string_view text;
};

// A row here is what makes a command exist for CheckFidoCommandLine. A new command also needs a
// clause in that function's operand count test: with a row alone, each use of it ends in "wrong
// number of arguments". Names are distinct, so the order of rows has no effect on a lookup.
const CommandHelp kCommandHelp[] = {
    {"export",
     "Usage: kova-fido NETWORKID=<n> export [--list LIST] FILE...\n"
     "\n"
     "Each FILE holds host messages one after another: the 582-byte host message\n"
     "header followed by its text, as long as the header's text length field says.\n"
     "Every message becomes a new stored message N.MSG in the network's netdir, and\n"
     "the path of each one written is printed. Every FILE is checked to its end\n"
     "before the first message is exported: a FILE that does not hold whole messages\n"
     "is refused (exit 2) and nothing is written. A failure while exporting (a full\n"
     "disk) or a stop by a signal removes the messages the run wrote, so running it\n"
     "again sends none twice. Exports into one netdir take turns under its busy flag\n"
     "kova-export.bsy (exit 5 after 5 seconds); the next run after a kill undoes or\n"
     "finishes what the killed one left. With --list, the paths of the messages are\n"
     "added to the file LIST and each FILE is then removed: a kill at any moment\n"
     "leaves each host message either in FILE or in LIST, never both or neither.\n"},
    {"pack",
     "Usage: kova-fido NETWORKID=<n> pack PACKET MSG... [--attach-list FILE]\n"
     "                                    [--password WORD] [--to ADDRESS]\n"
     "       kova-fido NETWORKID=<n> pack --outbound DIR --to ZONE:NET/NODE[.POINT]\n"
     "                 [--flavour normal|crash|hold|direct|immediate]\n"
     "                 [--list LIST] MSG...\n"
     "\n"
     "Completes each stored message's addresses from its control lines and appends\n"
     "it to the FTS-0001 type-2 PACKET, which then ends with its closing pair of NUL\n"
     "bytes. A PACKET that does not exist is first given a packet header from\n"
     "systemid to the first message's destination (or to --to ADDRESS), dated now,\n"
     "with the password WORD (at most 8 characters; blank without). A PACKET that\n"
     "exists is read through to its closing pair first; one that does not parse to\n"
     "its end is refused (exit 2) naming the byte where it breaks. The messages go\n"
     "into PACKET.tmp, which is renamed over PACKET once all are in it: a failure\n"
     "or a kill leaves PACKET as it was. The paths of private file attaches are\n"
     "appended to the attach list FILE, which such a message needs; each must lie\n"
     "inside a folder of an attachdir= line of net.<n> (netdir without one), or the\n"
     "message is refused. Prints the packet's path.\n"
     "\n"
     "With --outbound, the packet is the node's own in the Binkley-style outbound\n"
     "DIR that a mailer such as binkd sends from: DIR for the zone of systemid,\n"
     "DIR.zzz (hexadecimal zone) for other zones, NNNNnnnn (hexadecimal net and node)\n"
     "with .out (normal, the default), .cut (crash), .hut (hold), .dut (direct) or\n"
     ".iut (immediate), a point's below NNNNnnnn.pnt/0000pppp. The node's busy flag\n"
     "NNNNnnnn.bsy is created first and removed after; the packet is written beside\n"
     "and renamed into place, so the mailer never sends half of it. When another\n"
     "program holds the flag, pack waits 5 seconds, then exits 5 and changes\n"
     "nothing; a flag whose process no longer runs is taken over, with the copies a\n"
     "killed run left, and one line says so. Stopped by a signal, pack leaves the\n"
     "packet as it was and ends with 128 plus the signal. With --list LIST (the file\n"
     "export --list fills), the messages LIST names are packed too; once the packet\n"
     "is in place every packed message is removed and taken off LIST, in a step a\n"
     "kill at any moment leaves done or undone.\n"},
    {"unpack",
     "Usage: kova-fido NETWORKID=<n> unpack INBOUND\n"
     "\n"
     "Reads every type-2 packet in the folder INBOUND (named as mailers name them:\n"
     "eight hexadecimal digits and .pkt, in any case). Each message becomes a stored\n"
     "message N.MSG in netdir under the next free number, its header from the packed\n"
     "message, zones and points from its INTL, FMPT and TOPT lines (else the packet\n"
     "header's zones), its text unchanged. A packet is removed once all its messages\n"
     "are on the disk; one that does not parse is renamed to .bad beside it, named\n"
     "on standard error, and the others go on (exit status 2 then). Run again after\n"
     "a stop or a kill, it goes on where it was and writes no message twice; the\n"
     "flag of a killed run (kova-unpack.bsy) is taken over. Prints the path of each\n"
     "stored message; import them with kova-fido import.\n"},
    {"import",
     "Usage: kova-fido NETWORKID=<n> import MSG HOSTFILE\n"
     "\n"
     "Appends the stored message MSG to the host message file HOSTFILE: a host\n"
     "message header (from-user, to-user and subject of MSG; the base name EMAIL, or\n"
     "the base of the echo area that its AREA: line names; the text length) and the\n"
     "text in lines of at most 80 characters without control lines. HOSTFILE is\n"
     "replaced whole (a copy with the message appended, renamed over it), so a\n"
     "failure leaves it as it was. Prints the host file's path.\n"},
    {"phone",
     "Usage: kova-fido NETWORKID=<n> phone ADDRESS\n"
     "\n"
     "Looks the node up in the nodelist extract of its zone (zorna.zon, netlist.<k>)\n"
     "and prints its telephone number, which is also recorded as a dial= line in\n"
     "net.<n>. Prints Missing and exits 4 when the extract has no number for the\n"
     "address.\n"},
    {"route",
     "Usage: kova-fido NETWORKID=<n> route ADDRESS\n"
     "\n"
     "Prints the index of the first zorna.rou entry whose pattern matches the\n"
     "address and that entry's route address, or that no route matches (exit 4).\n"},
    {"address",
     "Usage: kova-fido address ADDRESS\n"
     "\n"
     "Prints the address's zone, net, node and point and its normalized form as\n"
     "key=value lines. Reads no file.\n"},
};

// The prefix matches in any case, so networkid=2 counts too. Nothing after the equals sign is
// looked at here; a bare NETWORKID without the sign is an ordinary word.
bool IsNetworkWord(const std::string& argument) {
  return toolkit::UpperCase(argument).starts_with("NETWORKID=");
}

// "--name VALUE" or "--name=VALUE".
bool TakeOption(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name,
                std::optional<std::string>& value) {
  const std::string& argument = arguments[i];
  if (argument == name) {
    // The value is whatever word comes next, even one that starts with a dash or looks like
    // NETWORKID=2; only the end of the line counts as a missing value.
    if (i + 1 >= arguments.size()) throw UsageError(std::string(name) + " needs a value");
    // Moves the caller's index onto the value, so that the caller's own ++i steps past it and the
    // value is not read again as a command or operand.
    value = arguments[++i];
    return true;
  }
  // The equals sign is part of the prefix, so --tools does not pass for --to. For --outbound=out
  // the prefix is 11 characters long and the value is "out"; --outbound= alone sets an empty
  // value, which still counts as given.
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
  // An index rather than a range loop, because TakeOption moves it forward when a value is a word
  // of its own.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (IsNetworkWord(argument)) {
      // Keeps the whole word, prefix included. When the word or a valued option is repeated, the
      // last one wins.
      line.network_word = argument;
    } else if (argument == "--quiet" || argument == "-q") {
      line.quiet = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (TakeOption(arguments, i, "--attach-list", line.attach_list) ||
               TakeOption(arguments, i, "--password", line.password) ||
               TakeOption(arguments, i, "--to", line.to) ||
               TakeOption(arguments, i, "--outbound", line.outbound) ||
               TakeOption(arguments, i, "--flavour", line.flavour) ||
               TakeOption(arguments, i, "--list", line.list)) {
      // The chain stops at the first option that matches, so at most one value is taken per pass.
      // It has to stand before the dash test below, which would refuse these options as unknown.
      continue;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A single dash is let through as a plain word, while a double dash alone is refused: there
      // is no marker that ends the options.
      throw UsageError("unknown option " + argument);
    } else if (line.command.empty()) {
      // The first plain word is the command and later ones are operands in their given order. From
      // "-q NETWORKID=2 pack --to 2:250/2 a.pkt 1.MSG" come the command pack and the operands
      // a.pkt and 1.MSG.
      line.command = argument;
    } else {
      line.operands.push_back(argument);
    }
  }
  return line;
}

namespace {

// Compares names exactly, case included, and returns a pointer into the static table, or null for
// an unknown or empty name.
const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& help : kCommandHelp) {
    if (help.name == name) return &help;
  }
  return nullptr;
}

}  // namespace

void CheckFidoCommandLine(const FidoCommandLine& line) {
  // Comes first because the tests below build on a known command name. The first failing test
  // decides the message, so their order also decides which of several mistakes the user hears
  // about.
  if (FindCommand(line.command) == nullptr) {
    throw UsageError(line.command.empty() ? "no command given" : "unknown command " + line.command);
  }
  std::size_t n = line.operands.size();
  const std::string& c = line.command;
  // Plain pack needs a packet and at least one message, hence 2. With --outbound the packet's name
  // is not an operand, hence 1, and with --list as well the messages may all come from the list,
  // hence 0.
  bool fits = (c == "export" && n >= 1) ||
              (c == "pack" && n >= (line.outbound ? (line.list ? 0u : 1u) : 2u)) ||
              (c == "import" && n == 2) ||
              ((c == "phone" || c == "route" || c == "address" || c == "unpack") && n == 1);
  if (!fits)
    throw UsageError("wrong number of arguments for " + c + "; see kova-fido " + c + " --help");
  // The general options and NETWORKID= are not tested here, so every command accepts them, address
  // included.
  if (c != "pack" &&
      (line.attach_list || line.password || line.to || line.outbound || line.flavour)) {
    throw UsageError("--attach-list, --password, --to, --outbound and --flavour belong to pack");
  }
  // Plain pack with --list gets past the operand count when it has two operands and is refused
  // here.
  if (line.list && c != "export" && !(c == "pack" && line.outbound)) {
    throw UsageError("--list belongs to export and pack --outbound");
  }
  if (line.flavour && !line.outbound) throw UsageError("--flavour needs --outbound DIR");
  if (line.flavour && !fido::ParseFlavour(*line.flavour)) {
    throw UsageError("--flavour is normal, crash, hold, direct or immediate, not " + *line.flavour);
  }
  // The node's address takes the place of the packet path as the target, so it cannot be left out;
  // plain pack may go without --to.
  if (line.outbound && !line.to) throw UsageError("--outbound needs --to ZONE:NET/NODE[.POINT]");
  const std::string_view address_form =
      " is not an address ZONE:NET/NODE[.POINT] (zone 1 to 4095, the others 0 to 32767)";
  if (line.to && !fido::ParseNodeAddress(*line.to)) {
    throw UsageError("--to " + *line.to + std::string(address_form));
  }
  // Reading operands[0] relies on the count test above, which has already made sure that these
  // commands have exactly one operand.
  if ((c == "phone" || c == "route" || c == "address") &&
      !fido::ParseNodeAddress(line.operands[0])) {
    throw UsageError(line.operands[0] + std::string(address_form));
  }
  // The limit is the field width from the packet format and a password of exactly that width
  // passes. The error and pack's help text spell the number out, so they have to follow if the
  // constant changes.
  if (line.password && line.password->size() > fido::packet_format::kPasswordWidth) {
    throw UsageError("a packet password has at most 8 characters");
  }
  // Only the word's presence is tested, not its number.
  if (c != "address" && !line.network_word) {
    throw UsageError(c + " needs NETWORKID=<n>");
  }
}

std::string_view FidoHelpText(const std::string& command) {
  const CommandHelp* help = FindCommand(command);
  return help != nullptr ? help->text : std::string_view(kUsage);
}

}  // namespace apps
