// An example gateway over the KOVA Fido toolkit: every host message in a file becomes a stored
// message in the Fido network's netdir, and all of them are packed into one new type-2 packet.
//
//   gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]
//
// MESSAGES holds host messages one after another, each a 582-byte host message header and
// then as many bytes of text as its text length field says. Run it from the board's main
// directory, like the board's own programs.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "fido/address.h"
#include "fido/address_completion.h"
#include "fido/fido_configuration.h"
#include "fido/gateway.h"
#include "fido/gateway_tables.h"
#include "fido/host_message_format.h"
#include "fido/message_export.h"
#include "fido/packet.h"
#include "hostcfg/host_configuration.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/terminal.h"
#include "toolkit/console.h"
#include "toolkit/errors.h"
#include "toolkit/exit_status.h"
#include "toolkit/files.h"
#include "toolkit/program.h"
#include "toolkit/text.h"

namespace {

// The identity goes into the PID and tear lines of the exported messages and names the trace.
const toolkit::Identity kIdentity{"KOVA Gateway Example", "KGATE", "1.0", "1st March 2024"};

// A mistake in the message file that the toolkit would not see, as it trusts the header: the
// file cannot be used, exit status 2.
struct BadMessageFile : toolkit::FileError {
  using toolkit::FileError::FileError;
};

// The offsets of the host messages in the file open on the host text channel, every header
// checked against the file's length before anything is exported.
std::vector<std::int64_t> MessageOffsets(toolkit::Files& files, const std::string& name) {
  constexpr int in = fido::kHostTextChannel;
  const auto header_length = static_cast<std::int64_t>(fido::host_format::kRecordLength);
  const std::int64_t length = files.Length(in);
  std::vector<std::int64_t> offsets;
  for (std::int64_t start = 0; start < length;) {
    if (length - start < header_length) {
      throw BadMessageFile(name + ": " + std::to_string(length - start) + " bytes at offset " +
                           std::to_string(start) + " are too short for a host message header");
    }
    files.Seek(in, start + 1);
    fido::HostMessageHeader header =
        fido::HostMessageHeader::FromRecord(files.ReadBytes(in, fido::host_format::kRecordLength));
    const std::int64_t text_length = header.TextLength();
    if (text_length < 0 || text_length > length - start - header_length) {
      throw BadMessageFile(name + ": the message at offset " + std::to_string(start) +
                           " gives its text length as " + std::to_string(text_length) +
                           ", which does not fit the file");
    }
    offsets.push_back(start);
    start += header_length + text_length;
  }
  return offsets;
}

// Exports every host message of the file; returns the DOS names of the stored messages
// written, in order.
std::vector<std::string> ExportAll(fido::Gateway& gateway, const std::string& messages_name) {
  toolkit::Files& files = gateway.session.files;
  constexpr int in = fido::kHostTextChannel;
  files.OpenFile(messages_name, "BINARY", "READ", in, 0);
  std::vector<std::string> written;
  for (std::int64_t start : MessageOffsets(files, messages_name)) {
    files.Seek(in, start + 1);
    fido::HostMessageHeader header =
        fido::HostMessageHeader::FromRecord(files.ReadBytes(in, fido::host_format::kRecordLength));
    fido::StoredMessageHeader stored;
    written.push_back(fido::ExportMessage(gateway, header, stored));
  }
  files.Close(in);
  return written;
}

// Packs the stored messages into a new packet from the system's address to the first
// message's destination.
void PackAll(fido::Gateway& gateway, const std::vector<std::string>& stored_names,
             const std::string& packet_name, const std::string& password) {
  toolkit::Files& files = gateway.session.files;
  constexpr int in = fido::kStoredMessageChannel;
  files.OpenFile(packet_name, "BINARY", "", fido::kPacketChannel, 0);
  for (std::size_t i = 0; i < stored_names.size(); ++i) {
    files.OpenFile(stored_names[i], "BINARY", "READ", in, 0);
    fido::StoredMessageHeader header = fido::StoredMessageHeader::FromRecord(
        files.ReadBytes(in, fido::stored_format::kHeaderLength));
    auto text_length = static_cast<std::int32_t>(
        files.Length(in) - static_cast<std::int64_t>(fido::stored_format::kHeaderLength));
    fido::FillAddressesFromKludges(gateway, header, text_length);
    if (i == 0) {
      const std::string& own = gateway.Settings.systemid;
      fido::PacketHeader packet;
      packet.OrigZone = fido::AddressPart(own, "ZONE");
      packet.OrigNet = fido::AddressPart(own, "NET");
      packet.OrigNode = fido::AddressPart(own, "NODE");
      packet.DestZone = header.DestZone;
      packet.DestNet = header.DestNet;
      packet.DestNode = header.DestNode;
      packet.Created = files.Clock().Now();
      packet.Password = password;
      files.WriteBytes(fido::kPacketChannel,
                       packet.ToRecord() + std::string(fido::packet_format::kClosingPair));
    }
    // Each message goes over the closing pair and the packet gets it back after it.
    fido::AppendToPacket(gateway, header);
    files.WriteBytes(fido::kPacketChannel, fido::packet_format::kClosingPair);
    files.Close(in);
  }
  files.Close(fido::kPacketChannel);
}

const char kUsage[] = "Usage: gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]\n";

int Run(const std::vector<std::string>& arguments, platform::Terminal& status) {
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::cout << kUsage;
    return toolkit::kExitDone;
  }
  if (arguments.size() < 3 || arguments.size() > 4 ||
      !toolkit::UpperCase(arguments[0]).starts_with("NETWORKID=")) {
    throw toolkit::UsageError("give NETWORKID=<n>, the MESSAGES file and a new PACKET");
  }
  const std::string password = arguments.size() == 4 ? arguments[3] : "";
  if (password.size() > fido::packet_format::kPasswordWidth) {
    throw toolkit::UsageError("a packet password has at most 8 characters");
  }
  // Host paths, so that they do not depend on where the run moves the current directory.
  const std::string messages = std::filesystem::absolute(arguments[1]).lexically_normal();
  const std::string packet = std::filesystem::absolute(arguments[2]).lexically_normal();
  if (!std::filesystem::is_regular_file(messages)) {
    throw toolkit::FileError(messages + ": no such file");
  }
  if (std::filesystem::exists(packet)) {
    throw toolkit::FileError(packet + " exists already; name a new packet");
  }

  platform::RealFileSystem file_system;
  platform::DosPaths paths(std::filesystem::current_path());
  platform::SystemClock clock;
  toolkit::Files files(file_system, paths, clock, kIdentity.short_name);
  toolkit::Console console(status, files, kIdentity);
  hostcfg::Host host;
  hostcfg::Session session{files, console, host, hostcfg::Net0Keys::FromEnvironment()};
  fido::Gateway gateway(session);
  std::string trace_name;
  files.TraceFile(trace_name, "OPEN");
  hostcfg::ReadHostConfiguration(session, arguments[0]);
  fido::LoadFidoConfiguration(gateway);
  fido::LoadGatewayTables(gateway);

  std::vector<std::string> stored = ExportAll(gateway, messages);
  if (!stored.empty()) PackAll(gateway, stored, packet, password);
  console.Flush();
  for (const std::string& name : stored) {
    std::cout << files.HostPath(name, "open").string() << "\n";
  }
  std::cout << "packed " << stored.size() << " message" << (stored.size() == 1 ? "" : "s")
            << " into " << packet << "\n";
  files.TraceFile(trace_name, "CLOSE");
  return toolkit::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::PlainTerminal status(stderr);  // the toolkit's status lines
  return toolkit::RunProgram({"gateway", std::cerr, [&] { status.Flush(); }},
                             [&] { return Run(arguments, status); });
}
