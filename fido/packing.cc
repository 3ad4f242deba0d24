#include "fido/packing.h"

#include <filesystem>
#include <optional>

#include "fido/address.h"
#include "fido/address_completion.h"
#include "fido/channels.h"
#include "fido/file_copy.h"
#include "fido/packet.h"
#include "fido/packet_reader.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;
using toolkit::BoardFile;
using toolkit::FileAccess;
using toolkit::FileError;
using toolkit::FileMode;

// The packet's length when it is a whole type-2 packet: read through to its closing pair,
// which must be its last two bytes. 0 for an absent or empty packet.
std::int64_t WholePacketLength(platform::File& packet, const std::string& name) {
  std::int64_t size = 0;
  if (auto error = packet.Size(size)) throw FileError(name + ": " + error.message());
  if (size == 0) return 0;
  auto refuse = [&](std::int64_t offset, const std::string& what) {
    return FileError(name + ": not a type-2 packet (byte " + std::to_string(offset) + ": " + what +
                     "); nothing was packed into it");
  };
  PacketFault fault;
  std::optional<PacketContents> contents = ReadPacket(packet, fault);
  if (!contents) throw refuse(fault.offset, fault.what);
  std::int64_t end = std::int64_t(kHeaderLength);
  if (!contents->messages.empty()) {
    const PackedMessage& last = contents->messages.back();
    end = last.text_offset + last.text_length + 1;
  }
  end += std::int64_t(kClosingPair.size());
  if (end != size) {
    throw refuse(end, std::to_string(size - end) + " bytes after the closing pair");
  }
  return size;
}

// The host path of a DOS or host name, lexically normal; empty when it cannot be mapped.
std::filesystem::path MappedPath(toolkit::Files& files, std::string_view name) {
  platform::DosPaths::Mapped mapped = files.Paths().ToHost(name);
  if (mapped.error) return {};
  return mapped.path.lexically_normal();
}

bool IsInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last component of "dir/"
    if (p == path.end() || *p != *f) return false;
  }
  return p != path.end();
}

}  // namespace

PacketHeader NewPacketHeader(const Gateway& gateway, std::int16_t zone, std::int16_t net,
                             std::int16_t node, const std::string& password) {
  const std::string& own = gateway.Settings.systemid;
  PacketHeader header;
  header.OrigZone = AddressPart(own, "ZONE");
  header.OrigNet = AddressPart(own, "NET");
  header.OrigNode = AddressPart(own, "NODE");
  header.DestZone = zone;
  header.DestNet = net;
  header.DestNode = node;
  header.Created = gateway.session.files.Clock().Now();
  header.Password = password;
  return header;
}

std::size_t ControlByteAt(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return i;
  }
  return std::string::npos;
}

bool SendsFiles(const StoredMessageHeader& header) {
  return (header.Attribute & kAttributePrivate) && (header.Attribute & kAttributeFileAttached);
}

std::string RefusedAttachment(Gateway& gateway, const std::string& subject) {
  toolkit::Files& files = gateway.session.files;
  std::vector<std::string> folders = gateway.Settings.attachdir;
  if (folders.empty()) folders.push_back(gateway.Settings.netdir);
  std::vector<std::filesystem::path> allowed;
  for (const std::string& folder : folders) {
    std::string trimmed = toolkit::Trim(folder);
    if (trimmed.empty()) continue;
    std::filesystem::path host = MappedPath(files, trimmed);
    if (!host.empty()) allowed.push_back(host);
  }
  std::size_t start = 0;
  while (start < subject.size()) {
    std::size_t end = subject.find(' ', start);
    if (end == std::string::npos) end = subject.size();
    std::string name = subject.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    bool climbs = false;
    for (const std::string& part : platform::PathComponents(name)) climbs |= part == "..";
    std::filesystem::path host = climbs ? std::filesystem::path() : MappedPath(files, name);
    bool inside = false;
    for (const auto& folder : allowed) inside |= !host.empty() && IsInside(host, folder);
    if (!inside) return name;
  }
  return {};
}

void PackStoredMessages(Gateway& gateway, const std::string& packet,
                        const std::vector<std::string>& messages, const PackOptions& options) {
  if (messages.empty()) return;  // nothing to pack: no packet is made or touched
  toolkit::Files& files = gateway.session.files;
  const std::filesystem::path packet_host = files.HostPath(packet, "open");

  // The copy is held first, so that another run's packet is read only once it is whole.
  ReplacingCopy packet_copy(files.Host(), packet_host, packet);
  std::int64_t kept = 0;
  {
    // An absent packet reads as empty, and is made new.
    BoardFile old_packet =
        files.OpenFile(packet_host.string(), FileMode::kBinary, FileAccess::kRead, kPacketNumber);
    BoardFileView old_bytes(old_packet);
    kept = WholePacketLength(old_bytes, packet);
    packet_copy.CopyFrom(old_bytes, kept, packet);
  }
  const bool fresh = kept == 0;
  std::int64_t end = kept;  // the packet's length: it ends with its closing pair

  std::optional<ReplacingCopy> attach_copy;
  std::filesystem::path attach_host;
  std::string attach_before;
  if (options.attach_list) {
    attach_host = files.HostPath(*options.attach_list, "open");
    attach_copy.emplace(files.Host(), attach_host, *options.attach_list);
    BoardFile before = files.OpenFile(attach_host.string(), FileMode::kBinary, FileAccess::kRead,
                                      kAttachListNumber);
    attach_before = before.ReadBytes(static_cast<std::size_t>(before.Length()));
    before.Close();
    attach_copy->Write(0, attach_before);
  }

  BoardFile out = files.OpenFile(packet_copy.path().string(), FileMode::kBinary,
                                 FileAccess::kNotStated, kPacketNumber);
  BoardFile attach_list;
  if (attach_copy) {
    attach_list = files.OpenFile(attach_copy->path().string(), FileMode::kAppend,
                                 FileAccess::kNotStated, kAttachListNumber);
  }
  // Each message is read to its end: the threads that open them read them too. On one core
  // they would only take turns with this one.
  toolkit::Files::ScanAhead opened_ahead = files.OpenAhead(
      messages, platform::UsableCores() > 1, toolkit::Files::AheadReading::kSmallFilesWhole);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // A stop leaves the packet as it was: the copy goes with packet_copy.
    gateway.session.console.CheckStop();
    const std::string& name = messages[i];
    // Opened once: an absent file reads as empty.
    BoardFile in = files.OpenFile(name, FileMode::kBinary, FileAccess::kRead, kStoredMessageNumber);
    const std::int64_t length = in.Length();
    if (length == 0) throw FileError(name + ": no such file, or an empty one");
    if (length < std::int64_t(stored_format::kHeaderLength)) {
      throw FileError(name + ": " + std::to_string(length) +
                      " bytes, too short to hold a stored message header of " +
                      std::to_string(stored_format::kHeaderLength) + " bytes");
    }
    StoredMessageHeader header =
        StoredMessageHeader::FromRecord(in.ReadBytes(stored_format::kHeaderLength));
    if (SendsFiles(header)) {
      if (!attach_copy) {
        throw AttachListMissing(
            name + " sends a file along; name the attach list with --attach-list FILE");
      }
      const std::string subject = TextBeforeNul(header.Subject);
      // The subject becomes one line of the attach list: a line break in it would add a
      // name the folder check never saw.
      if (std::size_t at = ControlByteAt(subject); at != std::string::npos) {
        throw FileError(name + ": the attached file names hold control byte " +
                        std::to_string(static_cast<unsigned char>(subject[at])) +
                        " at subject byte " + std::to_string(at + 1) + "; nothing was packed");
      }
      std::string refused = RefusedAttachment(gateway, subject);
      if (!refused.empty()) {
        throw FileError(name + ": attaches " + refused +
                        ", which is not inside a folder files may be sent from (attachdir= in " +
                        "the Fido settings, netdir without them); nothing was packed");
      }
    }
    auto text_length =
        static_cast<std::int32_t>(length - std::int64_t(stored_format::kHeaderLength));
    FillAddressesFromKludges(gateway, in, header, text_length);
    if (fresh && i == 0) {
      PacketHeader head =
          options.destination
              ? NewPacketHeader(gateway, AddressPart(*options.destination, "ZONE"),
                                AddressPart(*options.destination, "NET"),
                                AddressPart(*options.destination, "NODE"), options.password)
              : NewPacketHeader(gateway, header.DestZone, header.DestNet, header.DestNode,
                                options.password);
      out.Seek(1);
      out.WriteBytes(head.ToRecord() + std::string(kClosingPair));
      end = std::int64_t(kHeaderLength + kClosingPair.size());
    }
    // Each message goes over the closing pair, and the packet gets it back after it. The end
    // is kept here, so that the packet is never read back while it is written.
    out.Seek(end - std::int64_t(kClosingPair.size()) + 1);
    WritePackedMessage({in, out, attach_copy ? &attach_list : nullptr}, header);
    out.WriteBytes(kClosingPair);
    end = out.Place();
  }
  out.Close();
  packet_copy.Sync();
  if (attach_copy) {
    attach_list.Close();
    attach_copy->Sync();
    attach_copy->RenameOver();
  }
  try {
    if (options.before_rename) options.before_rename(packet_copy.path());
    packet_copy.RenameOver();
  } catch (const FileError&) {
    if (options.rename_refused) options.rename_refused();
    // The attach list goes back to what it was, so that a second run lists nothing twice.
    if (attach_copy) {
      ReplacingCopy restore(files.Host(), attach_host, *options.attach_list);
      restore.Write(0, attach_before);
      restore.Sync();
      restore.RenameOver();
    }
    throw;
  }
}

}  // namespace fido
