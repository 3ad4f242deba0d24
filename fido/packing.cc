#include "fido/packing.h"

#include <filesystem>
#include <memory>
#include <span>

#include "fido/address.h"
#include "fido/address_completion.h"
#include "fido/channels.h"
#include "fido/packet.h"
#include "fido/packet_reader.h"
#include "platform/dos_path.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;
using toolkit::FileError;

constexpr std::string_view kCopySuffix = ".tmp";

std::filesystem::path WithSuffix(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + std::string(kCopySuffix));
}

void WriteAll(platform::File& file, std::int64_t offset, std::span<const char> bytes,
              const std::string& name, const std::filesystem::path& host) {
  if (auto error = file.WriteAt(offset, bytes)) {
    throw FileError::Refused("write", name, host.string(), error.message());
  }
}

// A copy of a file beside it, held against every other packing run while it is written, and
// renamed over the file once whole. Removed again unless it was renamed.
class Copy {
 public:
  Copy(platform::FileSystem& file_system, std::filesystem::path host, std::string name)
      : file_system_(file_system),
        host_(std::move(host)),
        copy_(WithSuffix(host_)),
        name_(std::move(name)) {
    std::error_code error;
    // The lock keeps a second run off the copy; one left by a killed run is emptied.
    lock_ = file_system_.Open(copy_,
                              {.access = platform::Access::kReadWrite,
                               .create = true,
                               .truncate = true,
                               .exclusive = true},
                              error);
    if (!lock_) {
      if (error == std::errc::resource_unavailable_try_again ||
          error == std::errc::operation_would_block) {
        throw FileError(name_ + ": another run is writing it (it holds " + copy_.string() + ")");
      }
      throw FileError::Refused("create", copy_.string(), copy_.string(), error.message(),
                               "beside " + name_);
    }
  }
  ~Copy() {
    if (!renamed_) file_system_.Remove(copy_);
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  const std::filesystem::path& path() const { return copy_; }
  platform::File& file() { return *lock_; }

  void Sync() {
    if (auto error = lock_->Sync()) {
      throw FileError::Refused("sync", copy_.string(), copy_.string(), error.message());
    }
  }
  void RenameOver() {
    if (auto error = file_system_.Rename(copy_, host_, true)) {
      throw FileError::Refused("rename", copy_.string(), copy_.string(), error.message(),
                               "over " + host_.string());
    }
    renamed_ = true;
  }

 private:
  platform::FileSystem& file_system_;
  std::filesystem::path host_;
  std::filesystem::path copy_;
  std::string name_;
  std::unique_ptr<platform::File> lock_;
  bool renamed_ = false;
};

// A channel open for reading, as the packet reader reads files: the opens stay in the trace.
class ChannelFile : public platform::File {
 public:
  ChannelFile(toolkit::Files& files, int channel)
      : files_(files), channel_(channel), size_(files.Length(channel)) {}
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    std::int64_t left = std::max<std::int64_t>(size_ - offset, 0);
    got = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(out.size())));
    if (got == 0) return {};
    files_.Seek(channel_, offset + 1);
    std::string bytes = files_.ReadBytes(channel_, got);
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return {};
  }
  std::error_code WriteAt(std::int64_t, std::span<const char>) override {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  std::error_code Size(std::int64_t& size) override {
    size = size_;
    return {};
  }
  std::error_code Sync() override { return {}; }

 private:
  toolkit::Files& files_;
  int channel_;
  std::int64_t size_;
};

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

// Copies the first `length` bytes of `from` to the start of `to`.
void CopyBytes(platform::File& from, std::int64_t length, Copy& to, const std::string& name,
               const std::filesystem::path& host) {
  std::string block(kPacketBlock, '\0');
  for (std::int64_t done = 0; done < length;) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(std::int64_t(kPacketBlock), length - done));
    std::size_t got = 0;
    if (auto error = from.ReadAt(done, std::span<char>(block.data(), want), got)) {
      throw FileError::Refused("read", name, host.string(), error.message());
    }
    if (got == 0) throw FileError(name + ": ended while it was copied");
    WriteAll(to.file(), done, std::span<const char>(block.data(), got), name, to.path());
    done += std::int64_t(got);
  }
}

// Closes the channels a packing run opened, also when it stops early.
struct OpenChannels {
  toolkit::Files& files;
  ~OpenChannels() {
    for (int channel : {kStoredMessageChannel, kPacketChannel, kAttachListChannel}) {
      try {
        files.Close(channel);
      } catch (const FileError&) {
        // The copy this channel wrote is removed: nothing of it is kept.
      }
    }
  }
};

// The host path of a DOS or host name, lexically normal; empty when it cannot be mapped.
std::filesystem::path MappedPath(toolkit::Files& files, std::string_view name) {
  platform::DosPaths::Mapped mapped = files.Paths().ToHost(name);
  if (!mapped.error.empty()) return {};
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
  toolkit::Files& files = gateway.session.files;
  platform::FileSystem& file_system = files.FileSystem();
  const std::filesystem::path packet_host = files.HostPath(packet, "open");

  // The copy is held first, so that another run's packet is read only once it is whole.
  Copy packet_copy(file_system, packet_host, packet);
  std::optional<Copy> attach_copy;
  OpenChannels channels{files};
  // An absent packet reads as empty, and is made new.
  files.OpenFile(packet_host.string(), "BINARY", "READ", kPacketChannel, 0);
  ChannelFile old_packet(files, kPacketChannel);
  const std::int64_t kept = WholePacketLength(old_packet, packet);
  CopyBytes(old_packet, kept, packet_copy, packet, packet_host);
  files.Close(kPacketChannel);
  const bool fresh = kept == 0;
  std::int64_t end = kept;  // the packet's length: it ends with its closing pair

  std::filesystem::path attach_host;
  std::string attach_before;
  if (options.attach_list) {
    attach_host = files.HostPath(*options.attach_list, "open");
    attach_copy.emplace(file_system, attach_host, *options.attach_list);
    files.OpenFile(attach_host.string(), "BINARY", "READ", kAttachListChannel, 0);
    attach_before = files.ReadBytes(kAttachListChannel,
                                    static_cast<std::size_t>(files.Length(kAttachListChannel)));
    files.Close(kAttachListChannel);
    WriteAll(attach_copy->file(), 0, attach_before, *options.attach_list, attach_copy->path());
  }

  files.OpenFile(packet_copy.path().string(), "BINARY", "", kPacketChannel, 0);
  if (attach_copy) {
    files.OpenFile(attach_copy->path().string(), "APPEND", "", kAttachListChannel, 0);
  }
  const int in = kStoredMessageChannel;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string& name = messages[i];
    // Opened once: an absent file reads as empty.
    files.OpenFile(name, "BINARY", "READ", in, 0);
    const std::int64_t length = files.Length(in);
    if (length == 0) throw FileError(name + ": no such file, or an empty one");
    if (length < std::int64_t(stored_format::kHeaderLength)) {
      throw FileError(name + ": " + std::to_string(length) +
                      " bytes, too short to hold a stored message header of " +
                      std::to_string(stored_format::kHeaderLength) + " bytes");
    }
    StoredMessageHeader header =
        StoredMessageHeader::FromRecord(files.ReadBytes(in, stored_format::kHeaderLength));
    if (SendsFiles(header)) {
      if (!attach_copy) {
        throw AttachListMissing(
            name + " sends a file along; name the attach list with --attach-list FILE");
      }
      std::string refused = RefusedAttachment(gateway, TextBeforeNul(header.Subject));
      if (!refused.empty()) {
        throw FileError(name + ": attaches " + refused +
                        ", which is not inside a folder files may be sent from (attachdir= in " +
                        "the Fido settings, netdir without them); nothing was packed");
      }
    }
    auto text_length =
        static_cast<std::int32_t>(length - std::int64_t(stored_format::kHeaderLength));
    FillAddressesFromKludges(gateway, header, text_length);
    if (fresh && i == 0) {
      PacketHeader head =
          options.destination
              ? NewPacketHeader(gateway, AddressPart(*options.destination, "ZONE"),
                                AddressPart(*options.destination, "NET"),
                                AddressPart(*options.destination, "NODE"), options.password)
              : NewPacketHeader(gateway, header.DestZone, header.DestNet, header.DestNode,
                                options.password);
      files.Seek(kPacketChannel, 1);
      files.WriteBytes(kPacketChannel, head.ToRecord() + std::string(kClosingPair));
      end = std::int64_t(kHeaderLength + kClosingPair.size());
    }
    // Each message goes over the closing pair, and the packet gets it back after it. The end
    // is kept here, so that the packet is never read back while it is written.
    files.Seek(kPacketChannel, end - std::int64_t(kClosingPair.size()) + 1);
    WritePackedMessage(gateway, header);
    files.WriteBytes(kPacketChannel, kClosingPair);
    end = files.Place(kPacketChannel);
    files.Close(in);
  }
  files.Close(kPacketChannel);
  packet_copy.Sync();
  if (attach_copy) {
    files.Close(kAttachListChannel);
    attach_copy->Sync();
    attach_copy->RenameOver();
  }
  try {
    packet_copy.RenameOver();
  } catch (const FileError&) {
    // The attach list goes back to what it was, so that a second run lists nothing twice.
    if (attach_copy) {
      Copy restore(file_system, attach_host, *options.attach_list);
      WriteAll(restore.file(), 0, attach_before, *options.attach_list, restore.path());
      restore.Sync();
      restore.RenameOver();
    }
    throw;
  }
  file_system.SyncFolder(packet_host.parent_path());
}

}  // namespace fido
