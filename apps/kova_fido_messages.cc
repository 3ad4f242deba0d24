// kova-fido export, pack and import: the command line's files checked and handed to the Fido
// toolkit.
#include <filesystem>

#include "apps/kova_fido_commands.h"
#include "apps/kova_fido_run.h"
#include "fido/host_message_file.h"
#include "fido/host_message_format.h"
#include "fido/message_import.h"
#include "fido/outbound_pack.h"
#include "fido/packing.h"
#include "fido/stored_message_format.h"
#include "fido/unpack.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace apps {
namespace {

// A host path for a file named on the command line, independent of later directory changes.
std::string HostName(const FidoContext& c, const std::string& operand) {
  // A relative operand is joined to the start directory and an absolute one is kept as it is. The
  // tidying works on the text alone and never looks at the disk: with a start of /board,
  // "in/../a.msg" becomes /board/a.msg whether or not "in" exists.
  std::filesystem::path path(operand);
  if (path.is_relative()) path = c.start / path;
  return path.lexically_normal().string();
}

// A file named on the command line must be there, a regular file of at least `minimum`
// bytes; the command itself reads it.
void CheckInputFile(const FidoContext& c, const std::string& host_name, std::size_t minimum,
                    std::string_view needs) {
  std::int64_t size = 0;
  // A missing file gets a short message of its own; another failure passes on the system's
  // wording. Both end the command by a throw, so callers have no result to test.
  if (std::error_code error = c.session.files.Host().TryMeasure(host_name, size)) {
    if (error == std::errc::no_such_file_or_directory) {
      throw toolkit::FileError(host_name + ": no such file");
    }
    throw toolkit::FileError(host_name + ": " + error.message());
  }
  // A file of exactly `minimum` bytes passes. The cast keeps the comparison signed, as `size` is.
  if (size < std::int64_t(minimum)) {
    throw toolkit::FileError(host_name + ": " + std::to_string(size) +
                             " bytes, too short to hold " + std::string(needs) + " of " +
                             std::to_string(minimum) + " bytes");
  }
}

// Names the network's file for the error texts of export and unpack: a NetworkId of 3 gives
// "net.3".
std::string NetworkFileName(const FidoContext& c) {
  return "net." + toolkit::IntToText(c.session.host.NetworkId);
}

}  // namespace

int ExportCommand(FidoContext& c, const FidoCommandLine& line) {
  // Trimmed first, so a netdir= value of nothing but blanks counts as no value.
  if (toolkit::Trim(c.gateway.Settings.netdir).empty()) {
    throw toolkit::Fatal("*** Fatal Error - " + NetworkFileName(c) + " has no netdir= line ***");
  }
  // Every operand is checked before the export starts, so one missing or short file stops the
  // command while nothing has been exported yet.
  std::vector<std::string> names;
  for (const std::string& operand : line.operands) {
    std::string name = HostName(c, operand);
    CheckInputFile(c, name, fido::host_format::kRecordLength, "a host message header");
    names.push_back(name);
  }
  fido::ExportOptions options;
  if (line.list) options.list = HostName(c, *line.list);
  std::string refusal;
  std::optional<fido::ExportReport> report =
      fido::ExportHostMessageFiles(c.gateway, names, options, refusal);
  // An empty report means the export was refused, and `refusal` then holds the reason. Past this
  // test the report can be dereferenced.
  if (!report) {
    c.errors << "kova-fido: netdir is busy: " << refusal << "; nothing was exported\n";
    return kExitBusy;
  }
  if (!report->takeover.empty()) c.errors << "kova-fido: " << report->takeover << "\n";
  for (const std::filesystem::path& host : report->exported_before) {
    c.errors << "kova-fido: " << host.string()
             << " was exported by the killed run and is in the list already; not exported again\n";
  }
  // Standard output receives the written paths alone, one to a line, and the notes above go to the
  // error stream, so a script can read the list directly.
  std::string paths;
  for (const std::filesystem::path& message : report->written_paths) {
    paths += message.string() + "\n";
  }
  c.out << paths << std::flush;
  return kExitDone;
}

int PackCommand(FidoContext& c, const FidoCommandLine& line) {
  // With --outbound every operand is a message; else the first names the packet.
  std::size_t first_message = line.outbound ? 0 : 1;
  // Given out.pkt 1.msg 2.msg without --outbound, the loop starts at 1 and collects 1.msg and
  // 2.msg, leaving operand 0 as the packet name used further down. With --outbound it starts at 0
  // and takes all three.
  std::vector<std::string> messages;
  for (std::size_t i = first_message; i < line.operands.size(); ++i) {
    messages.push_back(HostName(c, line.operands[i]));
  }
  fido::PackOptions options;
  options.destination = line.to;
  options.password = line.password.value_or("");
  if (line.attach_list) options.attach_list = HostName(c, *line.attach_list);
  // Without an attach list a file attach is a mistake on the command line.
  try {
    // This branch needs `line.to` to be present and to parse as a node address, because both are
    // dereferenced here without a test. A flavour left out counts as "normal".
    if (line.outbound) {
      std::string refusal, takeover;
      std::optional<std::filesystem::path> packet = fido::PackIntoOutbound(
          c.gateway, HostName(c, *line.outbound), *fido::ParseNodeAddress(*line.to),
          fido::ParseFlavour(line.flavour.value_or("normal")).value(), messages, options, refusal,
          takeover,
          line.list ? std::optional<std::filesystem::path>(HostName(c, *line.list)) : std::nullopt);
      if (!takeover.empty()) c.errors << "kova-fido: " << takeover << "\n";
      if (!packet) {
        c.errors << "kova-fido: " << *line.to << " is busy: " << refusal
                 << "; nothing was packed\n";
        return kExitBusy;
      }
      c.out << packet->string() << "\n";
      return kExitDone;
    }
    std::string packet = HostName(c, line.operands[0]);
    fido::PackStoredMessages(c.gateway, packet, messages, options);
    c.out << packet << "\n";
  } catch (const fido::AttachListMissing& missing) {
    // Rethrown as a usage error because the cure is another option on the command line. Other
    // exceptions pass through unchanged.
    throw UsageError(missing.what());
  }
  return kExitDone;
}

// Returns nothing: a failure leaves by exception, and RunCommand supplies the exit code for a
// normal return. The stored message is measured first, but the host file is not, since it is the
// result.
void ImportCommand(FidoContext& c, const FidoCommandLine& line) {
  std::string message = HostName(c, line.operands[0]);
  std::string host_file = HostName(c, line.operands[1]);
  CheckInputFile(c, message, fido::stored_format::kHeaderLength, "a stored message header");
  fido::ImportStoredMessage(c.gateway, message, host_file);
  c.out << host_file << "\n";
}

int UnpackCommand(FidoContext& c, const FidoCommandLine& line) {
  if (toolkit::Trim(c.gateway.Settings.netdir).empty()) {
    throw toolkit::Fatal("*** Fatal Error - " + NetworkFileName(c) + " has no netdir= line ***");
  }
  std::string refusal;
  std::optional<fido::UnpackReport> report =
      fido::UnpackInbound(c.gateway, HostName(c, line.operands[0]), refusal);
  if (!report) {
    c.errors << "kova-fido: " << refusal << "; nothing was unpacked\n";
    return kExitBusy;
  }
  if (!report->takeover.empty()) c.errors << "kova-fido: " << report->takeover << "\n";
  for (const std::filesystem::path& written : report->written) c.out << written.string() << "\n";
  for (const std::string& bad : report->bad) c.errors << "kova-fido: " << bad << "\n";
  // One bad entry is enough for the file error code, even when others were unpacked. With three
  // written and one bad, three paths go to standard output, one line goes to the error stream, and
  // the result is kExitFileError.
  return report->bad.empty() ? kExitDone : kExitFileError;
}

}  // namespace apps
