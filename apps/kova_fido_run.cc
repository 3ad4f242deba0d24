#include "apps/kova_fido_run.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "fido/address.h"
#include "fido/address_completion.h"
#include "fido/fido_configuration.h"
#include "fido/gateway_tables.h"
#include "fido/host_message_format.h"
#include "fido/message_export.h"
#include "fido/message_import.h"
#include "fido/packet.h"
#include "fido/telephone_lookup.h"
#include "hostcfg/host_configuration.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/licence.h"
#include "toolkit/text.h"

namespace apps {
namespace {

using fido::HostMessageHeader;
using fido::StoredMessageHeader;

const toolkit::Identity kIdentity{"KOVA Fido Gateway Toolkit", "KFIDO", "5.60.01",
                                  "4th February 1993"};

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

// A mistake on the command line.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An input file that is missing or cannot be what the command needs.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::optional<std::string> network_word;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string command;
  std::vector<std::string> operands;
  std::optional<std::string> attach_list;
  std::optional<std::string> password;
  std::optional<std::string> to;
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

CommandLine Parse(const std::vector<std::string>& arguments) {
  CommandLine line;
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

const CommandHelp* FindCommand(const std::string& name) {
  for (const CommandHelp& help : kCommandHelp) {
    if (help.name == name) return &help;
  }
  return nullptr;
}

void Check(const CommandLine& line) {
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

// Everything a command works with once the toolkit is set up.
struct Context {
  hostcfg::Session& session;
  fido::Gateway& gateway;
  std::filesystem::path start;
  std::ostream& out;
  toolkit::Files& files() { return session.files; }
};

// A host path for a file named on the command line, independent of later directory changes.
std::string HostName(const Context& c, const std::string& operand) {
  std::filesystem::path path(operand);
  if (path.is_relative()) path = c.start / path;
  return path.lexically_normal().string();
}

// The bytes at the start of a file named on the command line, which must exist and hold at
// least `minimum` bytes.
std::string Peek(const std::string& host_name, std::size_t minimum, std::string_view needs) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(host_name, error)) {
    throw InputError(host_name + ": no such file");
  }
  std::uintmax_t size = std::filesystem::file_size(host_name, error);
  if (error) throw InputError(host_name + ": " + error.message());
  if (size < minimum) {
    throw InputError(host_name + ": " + std::to_string(size) + " bytes, too short to hold " +
                     std::string(needs) + " of " + std::to_string(minimum) + " bytes");
  }
  std::ifstream in(host_name, std::ios::binary);
  std::string bytes(minimum, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(minimum));
  if (!in) throw InputError(host_name + ": cannot be read");
  return bytes;
}

std::uintmax_t SizeOf(const std::string& host_name) {
  std::error_code error;
  return std::filesystem::file_size(host_name, error);
}

std::string NetworkFileName(const Context& c) {
  return "net." + toolkit::IntToText(c.session.host.NetworkId);
}

void Export(Context& c, const std::vector<std::string>& operands) {
  if (toolkit::Trim(c.gateway.Settings.netdir).empty()) {
    throw toolkit::Fatal("*** Fatal Error - " + NetworkFileName(c) + " has no netdir= line ***");
  }
  std::vector<std::string> names;
  for (const std::string& operand : operands) {
    std::string name = HostName(c, operand);
    HostMessageHeader header = HostMessageHeader::FromRecord(
        Peek(name, fido::host_format::kRecordLength, "a host message header"));
    std::uintmax_t after = SizeOf(name) - fido::host_format::kRecordLength;
    if (header.TextLength() < 0 || std::uintmax_t(header.TextLength()) > after) {
      throw InputError(name + ": the header's text length " + std::to_string(header.TextLength()) +
                       " does not fit the " + std::to_string(after) + " bytes after the header");
    }
    names.push_back(name);
  }
  toolkit::Files& files = c.files();
  for (const std::string& name : names) {
    files.OpenFile(name, "BINARY", "READ", fido::kHostTextChannel, 0);
    HostMessageHeader header = HostMessageHeader::FromRecord(
        files.ReadBytes(fido::kHostTextChannel, fido::host_format::kRecordLength));
    StoredMessageHeader written;
    std::string message = fido::ExportMessage(c.gateway, header, written);
    files.Close(fido::kHostTextChannel);
    c.out << files.HostPath(message, "open").string() << "\n";
  }
}

void Pack(Context& c, const CommandLine& line) {
  toolkit::Files& files = c.files();
  std::string packet = HostName(c, line.operands[0]);
  std::vector<std::string> messages;
  for (std::size_t i = 1; i < line.operands.size(); ++i) {
    std::string name = HostName(c, line.operands[i]);
    StoredMessageHeader header = StoredMessageHeader::FromRecord(
        Peek(name, fido::stored_format::kHeaderLength, "a stored message header"));
    bool attach = (header.Attribute & fido::kAttributePrivate) &&
                  (header.Attribute & fido::kAttributeFileAttached);
    if (attach && !line.attach_list) {
      throw UsageError(name + " sends a file along; name the attach list with --attach-list FILE");
    }
    messages.push_back(name);
  }
  bool fresh = !std::filesystem::exists(packet) || SizeOf(packet) == 0;
  if (!fresh) {
    std::string head = Peek(packet, fido::packet_format::kHeaderLength, "a packet header");
    if (toolkit::ReadInt16(head, fido::packet_format::kPacketTypeOffset) !=
        fido::packet_format::kPacketType) {
      throw InputError(packet + ": not a type-2 packet (the word at offset 18 is not 2)");
    }
  }

  files.OpenFile(packet, "BINARY", "", fido::kPacketChannel, 0);
  if (line.attach_list) {
    files.OpenFile(HostName(c, *line.attach_list), "APPEND", "", fido::kAttachListChannel, 0);
  }
  const std::string& systemid = c.gateway.Settings.systemid;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    files.OpenFile(messages[i], "BINARY", "READ", fido::kStoredMessageChannel, 0);
    StoredMessageHeader header = StoredMessageHeader::FromRecord(
        files.ReadBytes(fido::kStoredMessageChannel, fido::stored_format::kHeaderLength));
    auto text_length = static_cast<std::int32_t>(files.Length(fido::kStoredMessageChannel) -
                                                 std::int64_t(fido::stored_format::kHeaderLength));
    fido::FillAddressesFromKludges(c.gateway, header, text_length);
    if (fresh && i == 0) {
      fido::PacketHeader p;
      p.OrigZone = fido::AddressPart(systemid, "ZONE");
      p.OrigNet = fido::AddressPart(systemid, "NET");
      p.OrigNode = fido::AddressPart(systemid, "NODE");
      if (line.to) {
        p.DestZone = fido::AddressPart(*line.to, "ZONE");
        p.DestNet = fido::AddressPart(*line.to, "NET");
        p.DestNode = fido::AddressPart(*line.to, "NODE");
      } else {
        p.DestZone = header.DestZone, p.DestNet = header.DestNet, p.DestNode = header.DestNode;
      }
      p.Created = files.Clock().Now();
      p.Password = line.password.value_or("");
      files.Seek(fido::kPacketChannel, 1);
      files.WriteBytes(fido::kPacketChannel,
                       p.ToRecord() + std::string(fido::packet_format::kClosingPair));
    }
    fido::AppendToPacket(c.gateway, header);
    // Closed after every message, the packet never ends in a way that could be taken for a
    // closing pair (a message with an empty subject and text ends with two NUL bytes too).
    files.WriteBytes(fido::kPacketChannel, fido::packet_format::kClosingPair);
    files.Close(fido::kStoredMessageChannel);
  }
  files.Close(fido::kPacketChannel);
  files.Close(fido::kAttachListChannel);
  c.out << packet << "\n";
}

// The length of a stored message's text: the bytes before its closing NUL, read in blocks.
std::int32_t TextBeforeNulLength(toolkit::Files& files, int channel) {
  constexpr std::size_t kBlock = 1024;
  std::int64_t length = files.Length(channel) - std::int64_t(fido::stored_format::kHeaderLength);
  std::int64_t counted = 0;
  files.Seek(channel, std::int64_t(fido::stored_format::kHeaderLength) + 1);
  while (counted < length) {
    auto size = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, length - counted));
    std::string block = files.ReadBytes(channel, size);
    std::size_t nul = block.find('\0');
    if (nul != std::string::npos) return static_cast<std::int32_t>(counted + std::int64_t(nul));
    counted += std::int64_t(size);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(counted, INT32_MAX));
}

// "EMAIL", or the base of the area that the first line after the control lines names.
std::string BaseNameOf(const Context& c, const std::string& head, const std::string& name) {
  std::size_t start = 0;
  while (start < head.size() && head[start] == '\x01') {
    std::size_t end = head.find('\r', start);
    if (end == std::string::npos) return std::string(fido::kEmailBase);
    start = end + 1;
  }
  if (head.compare(start, 5, "AREA:") != 0) return std::string(fido::kEmailBase);
  std::string tag = toolkit::UpperCase(
      toolkit::Trim(toolkit::TextBefore(std::string_view(head).substr(start + 5), "\r")));
  for (std::size_t i = 1; i < c.gateway.AreaTable.size(); ++i) {
    if (toolkit::TrimRight(c.gateway.AreaTable[i].AreaTag) == tag) {
      return toolkit::TrimRight(c.gateway.AreaTable[i].BaseName);
    }
  }
  throw InputError(name + ": area " + tag + " is not an area of network " +
                   toolkit::IntToText(c.session.host.NetworkId) + " (dbnetcfg." +
                   toolkit::IntToText(c.session.host.NetworkId) + ")");
}

std::string NameField(std::string_view field) {
  return toolkit::TrimRight(fido::TextBeforeNul(field));
}

void Import(Context& c, const std::vector<std::string>& operands) {
  toolkit::Files& files = c.files();
  std::string message = HostName(c, operands[0]);
  std::string host_file = HostName(c, operands[1]);
  Peek(message, fido::stored_format::kHeaderLength, "a stored message header");
  const int in = fido::kStoredMessageChannel;
  files.OpenFile(message, "BINARY", "READ", in, 0);
  StoredMessageHeader stored =
      StoredMessageHeader::FromRecord(files.ReadBytes(in, fido::stored_format::kHeaderLength));
  std::int32_t length = TextBeforeNulLength(files, in);
  constexpr std::int64_t kTextStart = std::int64_t(fido::stored_format::kHeaderLength) + 1;
  files.Seek(in, kTextStart);
  std::string head =
      files.ReadBytes(in, static_cast<std::size_t>(std::min<std::int32_t>(length, 1024)));

  HostMessageHeader header;
  header.SetFromUser(NameField(stored.FromUser));
  header.SetToUser(NameField(stored.ToUser));
  header.SetSubject(NameField(stored.Subject));
  header.SetBaseName(BaseNameOf(c, head, message));
  header.SetReadCount(0);
  header.SetTextLength(fido::MeasureImportedBody(c.gateway, kTextStart, length));

  int out = files.LowestFreeChannel();
  files.OpenFile(host_file, "BINARY", "WRITE", out, 0);
  fido::ImportMessageBody(c.gateway, header, out, kTextStart, length);
  files.Close(out);
  files.Close(in);
  c.out << host_file << "\n";
}

void Route(Context& c, const std::string& address) {
  int index = fido::FindRoute(c.gateway, address);
  if (index == 0) {
    c.out << "no route matches " << address << "\n";
    return;
  }
  const fido::FidoAddress& a = c.gateway.RouteTable[static_cast<std::size_t>(index)].RouteAddress;
  c.out << index << " " << fido::FormatAddress(a.zone, a.net, a.node, a.point) << "\n";
}

void Address(std::ostream& out, const std::string& address) {
  out << "zone=" << fido::AddressPart(address, "ZONE") << "\n"
      << "net=" << fido::AddressPart(address, "NET") << "\n"
      << "node=" << fido::AddressPart(address, "NODE") << "\n"
      << "point=" << fido::AddressPart(address, "POINT") << "\n"
      << "normalized=" << fido::NormalizeAddress(address) << "\n";
}

void RunCommand(Context& c, const CommandLine& line) {
  const std::string& command = line.command;
  if (command == "export") {
    Export(c, line.operands);
  } else if (command == "pack") {
    Pack(c, line);
  } else if (command == "import") {
    Import(c, line.operands);
  } else if (command == "phone") {
    c.out << fido::LookUpTelephone(c.gateway, line.operands[0]) << "\n";
  } else if (command == "route") {
    Route(c, line.operands[0]);
  }
}

}  // namespace

int RunKovaFido(const std::vector<std::string>& arguments, FidoOutside& outside) {
  CommandLine line;
  try {
    line = Parse(arguments);
    if (line.version) {
      outside.out << kIdentity.title << " " << kIdentity.version << " (" << kIdentity.release_date
                  << ")\n"
                  << toolkit::kLicence;
      return kExitDone;
    }
    if (line.help) {
      const CommandHelp* help = FindCommand(line.command);
      outside.out << (help != nullptr ? help->text : std::string_view(kUsage));
      return kExitDone;
    }
    Check(line);
  } catch (const UsageError& error) {
    outside.errors << "kova-fido: " << error.what() << "\nTry 'kova-fido --help'.\n";
    return kExitUsage;
  }
  if (line.command == "address") {
    Address(outside.out, line.operands[0]);
    return kExitDone;
  }

  platform::MemoryTerminal silent;
  platform::Terminal& terminal =
      line.quiet ? static_cast<platform::Terminal&>(silent) : outside.status;
  toolkit::Files files(outside.file_system, outside.paths, outside.clock, kIdentity.short_name);
  toolkit::Console console(terminal, files, kIdentity);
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
    Context context{session, gateway, outside.paths.StartDirectory(), outside.out};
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
  } catch (const InputError& error) {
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
