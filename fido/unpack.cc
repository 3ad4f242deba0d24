#include "fido/unpack.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <span>
#include <utility>

#include "fido/address.h"
#include "fido/channels.h"
#include "fido/kludges.h"
#include "fido/message_export.h"
#include "fido/netdir_messages.h"
#include "fido/outbound.h"
#include "fido/own_files.h"
#include "platform/process.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/host_files.h"
#include "toolkit/open_trace.h"
#include "toolkit/text.h"
#include "toolkit/work_queue.h"

namespace fido {
namespace {

constexpr std::string_view kBadExtension = ".bad";
constexpr std::string_view kJournalExtension = ".kova-unpack";
constexpr std::string_view kInboundFlag = "kova-unpack.bsy";
constexpr std::string_view kTemporaryPrefix = "kova-unpack";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The value of a control line that starts a line of `head`, up to its carriage return.
std::optional<std::string> ControlValue(std::string_view head, std::string_view kludge) {
  // The control line counts at the very start or right after a line end; the same characters in
  // the middle of a line are text. The step past the line end puts `at` on the control line
  // itself. When no carriage return follows, the value runs to the end of `head`.
  std::size_t at = 0;
  if (!head.starts_with(kludge)) {
    at = head.find(std::string(1, kLineEnd) + std::string(kludge));
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  std::string_view rest = head.substr(at + kludge.size());
  return std::string(rest.substr(0, rest.find(kLineEnd)));
}

using toolkit::HostFile;
using toolkit::HostFiles;

// The bytes of a packet, read a window at a time: its messages are taken in order, so one
// read serves many of them.
class PacketWindow {
 public:
  explicit PacketWindow(HostFile& file) : file_(file) {}

  // `count` bytes from `offset`, fewer only where the packet ends; valid until the next call.
  std::string_view Bytes(std::int64_t offset, std::size_t count) {
    if (offset < start_ || offset + std::int64_t(count) > start_ + std::int64_t(window_.size())) {
      window_.resize(std::max(count, kPacketBlock));
      window_.resize(file_.ReadAt(offset, window_));
      start_ = offset;
    }
    std::size_t at = static_cast<std::size_t>(offset - start_);
    return std::string_view(window_).substr(std::min(at, window_.size()), count);
  }

 private:
  HostFile& file_;
  std::string window_;
  std::int64_t start_ = 0;
};

// The journal beside a packet: an "index number" line for each number a message was given,
// noted before the message takes it. Each note is in the file (the system's page cache) when
// made, without a call to the system for each (toolkit::OpenTrace), so a run killed outright
// leaves every note made. A run that takes a journal up again keeps its whole lines and notes
// after them; a line cut short by a stop and the NUL bytes a killed run left go first.
class Journal {
 public:
  Journal(HostFiles host, const std::filesystem::path& path) {
    std::optional<std::string> text = host.ReadIfThere(path);
    std::size_t whole = text ? text->rfind('\n') + 1 : 0;  // npos + 1 is 0: no whole line
    if (text) Read(std::string_view(*text).substr(0, whole));
    HostFile file = host.Open(path, kJournalOpen);
    if (text && whole < text->size()) {
      toolkit::CheckHostOperation("write", path, file.Platform().Resize(std::int64_t(whole)));
    }
    notes_ = toolkit::OpenTrace(path.string(), "", std::move(file).Release(), std::int64_t(whole));
  }

  // The numbers noted before, by message index: the last noted for each.
  const std::map<std::size_t, int>& Noted() const { return noted_; }

  void Note(std::size_t index, int number) {
    notes_.Append(std::to_string(index) + " " + std::to_string(number) + "\n");
  }

  // Cuts the file to its notes and closes it.
  void Close() { notes_.Close(); }

 private:
  // The journal is this run's own: a link in its place is refused, never written through.
  static constexpr platform::OpenOptions kJournalOpen{
      .access = platform::Access::kReadWrite, .create = true, .no_follow = true};

  void Read(std::string_view lines) {
    for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const char* first = lines.data() + start;
      const char* last = lines.data() + end;
      std::size_t index = 0;
      int number = 0;
      auto [after_index, index_error] = std::from_chars(first, last, index);
      if (index_error != std::errc() || after_index == last || *after_index != ' ') continue;
      auto [after_number, number_error] = std::from_chars(after_index + 1, last, number);
      if (number_error == std::errc() && after_number == last) noted_[index] = number;
    }
  }

  std::map<std::size_t, int> noted_;
  toolkit::OpenTrace notes_;
};

// While a packet's messages are written, a thread of its own asks the system now and then to
// put what was written so far on the disk, so that the sync that ends the packet waits for
// little. Only a head start: a failure shows at that sync. On one core there is no thread.
class EarlyWriteOut {
 public:
  EarlyWriteOut(HostFiles host, std::filesystem::path folder)
      : host_(host), folder_(std::move(folder)) {
    if (platform::UsableCores() < 2) return;
    thread_.emplace(
        1,
        [this](std::size_t) {
          while (asks_.Pop()) {
            try {
              host_.SyncFileSystem(folder_);
            } catch (const toolkit::FileError&) {
              // Told by the sync that ends the packet.
            }
          }
        },
        [this] { asks_.Cancel(); });
  }

  // One more message is written; the run never waits for the thread.
  void Written() {
    if (thread_ && ++written_ % kMessagesBetween == 0) asks_.TryPush(true);
  }

 private:
  static constexpr std::size_t kMessagesBetween = 1024;
  HostFiles host_;
  const std::filesystem::path folder_;
  toolkit::BoundedQueue<bool> asks_{1};
  std::optional<toolkit::WorkerThreads> thread_;  // goes first: cancels and joins
  std::size_t written_ = 0;
};

// Where a stored message is written before it has its number. Where the file system makes
// files without a name, each message is one of those, linked in under its number once whole:
// no other program sees it before, and a run killed meanwhile leaves nothing behind. Elsewhere
// it is this run's temporary file in netdir, renamed to its number.
struct MessageFiles {
  HostFiles host;
  bool opens_from_any_thread = false;  // the file system's
  std::filesystem::path netdir;
  std::filesystem::path temporary;  // used only where the file system makes no unnamed files
  std::optional<bool> unnamed;      // learnt before the first message

  // Learns whether netdir's file system makes unnamed files, by making one and letting it go.
  void Learn() {
    if (unnamed) return;
    std::error_code error;
    if (host.TryOpen(netdir, kUnnamed, error)) {
      unnamed = true;
    } else if (error == std::errc::operation_not_supported) {
      unnamed = false;
    } else {
      toolkit::RefuseHostOperation("create", netdir, error, kInNetdir);
    }
  }

  HostFile Create() {
    if (!*unnamed) return host.CreateNew(temporary, "temporary file", /*stale_ours=*/true);
    std::error_code error;
    std::optional<HostFile> file = host.TryOpen(netdir, kUnnamed, error, kInNetdir);
    if (!file) toolkit::RefuseHostOperation("create", netdir, error, kInNetdir);
    return std::move(*file);
  }

  // What an unnamed file is to the operator when it is refused.
  static constexpr std::string_view kInNetdir = "a stored message in";
  static constexpr platform::OpenOptions kUnnamed{.access = platform::Access::kReadWrite,
                                                  .unnamed = true};
};

// A packet being unpacked: the file, where it is, and what it holds.
struct OpenPacket {
  HostFile& file;
  const std::filesystem::path& path;
  const std::filesystem::path& inbound;
  const PacketContents& contents;
};

// The stored messages of one packet, each written whole into a file of its own (MessageFiles).
class MessageWriter {
 public:
  MessageWriter(MessageFiles& files, const OpenPacket& packet)
      : files_(files), bytes_(packet.file), packet_(packet) {}

  // The stored message header record of packed message `message`.
  std::string HeaderRecord(const PackedMessage& message) {
    std::size_t head = static_cast<std::size_t>(
        std::min<std::int64_t>(message.text_length, std::int64_t(kTextBlock)));
    return StoredHeaderOf(packet_.contents, message, bytes_.Bytes(message.text_offset, head))
        .ToRecord();
  }

  // A new file holding the stored message of `message`: its header, its text and a NUL,
  // written in one piece unless the text is longer than a block.
  HostFile Write(const PackedMessage& message) {
    HostFile out = files_.Create();
    std::string& stored = stored_;
    stored = HeaderRecord(message);
    std::int64_t at = 0;
    CopyText(message, [&](std::string_view block) {
      if (stored.size() + block.size() > kPacketBlock && !stored.empty()) {
        out.WriteAt(at, stored);
        at += std::int64_t(stored.size());
        stored.clear();
      }
      stored.append(block);
    });
    stored.push_back('\0');
    out.WriteAt(at, stored);
    return out;
  }

 private:
  // The text of a packed message, as the stored message holds it: read from the packet a block
  // at a time, short only when the packet became shorter while it was unpacked.
  template <typename Emit>
  void CopyText(const PackedMessage& message, Emit emit) {
    for (std::int64_t done = 0; done < message.text_length;) {
      auto count = static_cast<std::size_t>(
          std::min<std::int64_t>(kPacketBlock, message.text_length - done));
      std::string_view block = bytes_.Bytes(message.text_offset + done, count);
      if (block.empty()) {
        throw toolkit::FileError("cannot read " + packet_.inbound.string() +
                                 ": a packet became shorter while it was unpacked");
      }
      emit(block);
      done += std::int64_t(block.size());
    }
  }

  MessageFiles& files_;
  PacketWindow bytes_;
  const OpenPacket& packet_;
  std::string stored_;  // the stored message being written, kept for its buffer
};

// The files of the messages a packet still needs, made in packet order. With two cores or more
// and unnamed files a thread of its own writes them ahead, a few batches at most, while the
// run's thread gives the ones before their numbers: the two halves of the system's work on each
// message (making and writing the file, linking it in) then go side by side, and the two threads
// wake each other once a batch, not once a message. Otherwise the run's thread writes each as
// it comes.
class MessagesAhead {
 public:
  MessagesAhead(MessageFiles& files, const OpenPacket& packet, std::vector<std::size_t> wanted)
      : wanted_(std::move(wanted)), own_writer_(files, packet) {
    if (wanted_.size() < 2 || !*files.unnamed || !files.opens_from_any_thread ||
        platform::UsableCores() < 2) {
      return;
    }
    thread_.emplace(
        1,
        [this, &files, &packet](std::size_t) {
          MessageWriter writer(files, packet);
          std::vector<HostFile> batch;
          for (std::size_t index : wanted_) {
            batch.push_back(writer.Write(packet.contents.messages[index]));
            if (batch.size() == kBatch && !made_.Push(std::exchange(batch, {}))) return;
          }
          if (!batch.empty()) made_.Push(std::move(batch));
        },
        [this] { made_.Cancel(); });
  }

  // The file of the next message wanted, whole.
  HostFile Next(const PackedMessage& message) {
    if (!thread_) return own_writer_.Write(message);
    if (taken_ == batch_.size()) {
      std::optional<std::vector<HostFile>> batch = made_.Pop();
      if (!batch) {
        thread_->Join();  // throws what stopped the thread
        toolkit::BrokenThreadRule("the messages ahead ended before the packet's last one");
      }
      batch_ = std::move(*batch);
      taken_ = 0;
    }
    return std::move(batch_[taken_++]);
  }

 private:
  static constexpr std::size_t kBatch = 16;
  static constexpr std::size_t kBatchesAhead = 4;
  const std::vector<std::size_t> wanted_;
  MessageWriter own_writer_;
  toolkit::BoundedQueue<std::vector<HostFile>> made_{kBatchesAhead};
  std::vector<HostFile> batch_;  // the run's thread's, taken from the front
  std::size_t taken_ = 0;
  std::optional<toolkit::WorkerThreads> thread_;  // goes first: cancels and joins
};

class Unpacker {
 public:
  Unpacker(Gateway& gateway, std::filesystem::path inbound)
      : gateway_(gateway),
        files_(gateway.session.files),
        host_(files_.Host()),
        inbound_(std::move(inbound)),
        netdir_(gateway_, NetdirMessages::Listing::kListed),
        message_files_{.host = host_,
                       .opens_from_any_thread = files_.FileSystem().OpensFromAnyThread(),
                       .netdir = netdir_.Folder(),
                       .temporary = TemporaryOfThisRun(netdir_.Folder(), kTemporaryPrefix),
                       .unnamed = std::nullopt},
        write_out_(host_, netdir_.Folder()) {}
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;
  // A run stopped inside a message leaves its journal for the next run, and nothing else.
  ~Unpacker() {
    if (message_files_.unnamed == false) host_.Discard(message_files_.temporary);
  }

  void Run(UnpackReport& report) {
    std::vector<std::string> names = host_.List(inbound_);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (IsInboundPacketName(name)) Unpack(inbound_ / name, report);
    }
    // A run that stopped between removing a packet and its journal left the journal alone.
    for (const std::string& name : names) {
      if (!name.ends_with(kJournalExtension)) continue;
      std::string packet = name.substr(0, name.size() - kJournalExtension.size());
      if (IsInboundPacketName(packet) && !std::binary_search(names.begin(), names.end(), packet)) {
        host_.Remove(inbound_ / name);
      }
    }
  }

 private:
  void Unpack(const std::filesystem::path& packet, UnpackReport& report) {
    std::optional<HostFile> file = host_.Open(packet, {});
    PacketFault fault;
    std::optional<PacketContents> contents = ReadPacket(file->Platform(), fault);
    if (!contents) {
      file.reset();
      std::filesystem::path bad = SetAside(packet);
      report.bad.push_back(packet.string() + ": " + fault.what + " at byte " +
                           std::to_string(fault.offset) + "; renamed to " +
                           bad.filename().string());
      return;
    }
    // Packets of the oldest kind leave the zones 0: they are the system's own zone then.
    std::int16_t own_zone = AddressPart(gateway_.Settings.systemid, "ZONE");
    if (contents->OrigZone == 0) contents->OrigZone = own_zone;
    if (contents->DestZone == 0) contents->DestZone = own_zone;
    std::filesystem::path journal = packet;
    journal += kJournalExtension;
    // After a stop, a message noted in the journal is kept when its stored message is whole;
    // the others are written now, each once. Each is reported in packet order.
    Journal notes(host_, journal);
    const std::map<std::size_t, int>& noted = notes.Noted();
    const OpenPacket open{
        .file = *file, .path = packet, .inbound = inbound_, .contents = *contents};
    std::vector<std::optional<int>> kept(contents->messages.size());
    std::vector<std::size_t> wanted;
    {
      MessageWriter reader(message_files_, open);
      for (std::size_t i = 0; i < contents->messages.size(); ++i) {
        if (auto it = noted.find(i);
            it != noted.end() && IsWritten(reader, contents->messages[i], it->second)) {
          kept[i] = it->second;
        } else {
          wanted.push_back(i);
        }
      }
    }
    if (!wanted.empty()) message_files_.Learn();
    {
      MessagesAhead ahead(message_files_, open, std::move(wanted));
      for (std::size_t i = 0; i < contents->messages.size(); ++i) {
        if (kept[i]) {
          report.written.push_back(Target(*kept[i]));
          continue;
        }
        gateway_.session.console.CheckStop();
        HostFile message = ahead.Next(contents->messages[i]);
        report.written.push_back(Store(message, i, notes));
        write_out_.Written();
      }
    }
    // The messages and netdir's entries on the disk in one step, before the packet goes.
    host_.SyncFileSystem(netdir_.Folder());
    file.reset();
    notes.Close();
    host_.Remove(packet);
    host_.Remove(journal);
    host_.SyncFolder(inbound_);
    report.unpacked.push_back(packet);
  }

  std::filesystem::path SetAside(const std::filesystem::path& packet) {
    std::filesystem::path bad = packet;
    bad.replace_extension(kBadExtension);
    for (int k = 1;; ++k) {
      std::error_code error = host_.TryRename(packet, bad, false);
      if (!error) return bad;
      if (error != std::errc::file_exists) toolkit::RefuseHostOperation("rename", packet, error);
      bad = packet;
      bad.replace_extension(std::string(kBadExtension) + "." + std::to_string(k));
    }
  }

  std::filesystem::path Target(int number) {
    return files_.HostPath(MessageFileName(gateway_, number), "create");
  }

  // A message noted in the journal is written when its stored message holds its header and
  // is as long as header, text and NUL: giving it its name was its last step.
  bool IsWritten(MessageWriter& reader, const PackedMessage& message, int number) {
    toolkit::BoardFile stored;
    try {
      stored = files_.OpenDirect(MessageFileName(gateway_, number), toolkit::FileMode::kBinary,
                                 toolkit::FileAccess::kRead, files_.LowestFreeChannel());
    } catch (const toolkit::FileError&) {
      return false;  // not there, or not to be read: written again under another number
    }
    std::string record = reader.HeaderRecord(message);
    return stored.Length() == std::int64_t(record.size()) + message.text_length + 1 &&
           stored.ReadBytes(record.size()) == record;
  }

  // Gives the whole message in `message` its number. Each number is noted before the message
  // takes it: a stop in between finds it in the journal.
  std::filesystem::path Store(HostFile& message, std::size_t index, Journal& notes) {
    auto note = [&](int tried) { notes.Note(index, tried); };
    if (*message_files_.unnamed) return netdir_.HostPath(netdir_.Store(message, note));
    return netdir_.HostPath(netdir_.Store(message_files_.temporary, note));
  }

  Gateway& gateway_;
  toolkit::Files& files_;
  HostFiles host_;
  std::filesystem::path inbound_;
  NetdirMessages netdir_;
  MessageFiles message_files_;
  EarlyWriteOut write_out_;
};

}  // namespace

bool IsInboundPacketName(std::string_view name) {
  // The length is tested first because substr(8) throws for a name shorter than eight characters.
  if (name.size() != 12 || !toolkit::UpperCase(name.substr(8)).ends_with(".PKT")) return false;
  return std::all_of(name.begin(), name.begin() + 8, IsHexDigit);
}

StoredMessageHeader StoredHeaderOf(const PacketContents& packet, const PackedMessage& message,
                                   std::string_view text_head) {
  StoredMessageHeader h = message.header;
  // The packet's zones are the default and the INTL line below overrides both. The points stay as
  // the packed header has them unless FMPT or TOPT is found.
  h.OrigZone = packet.OrigZone;
  h.DestZone = packet.DestZone;
  if (std::optional<std::string> intl = ControlValue(text_head, kIntlKludge)) {
    // INTL names the destination first: "2:250/101 1:5/7" gives DestZone 2 and OrigZone 1.
    std::string destination = toolkit::TextBefore(*intl, " ");
    std::string origin = toolkit::Trim(toolkit::TextAfter(*intl, " "));
    h.DestZone = AddressPart(destination, "ZONE");
    h.OrigZone = AddressPart(origin, "ZONE");
  }
  if (std::optional<std::string> fmpt = ControlValue(text_head, kFmptKludge)) {
    h.OrigPoint = toolkit::ToInteger(toolkit::NumberFromText(*fmpt));
  }
  if (std::optional<std::string> topt = ControlValue(text_head, kToptKludge)) {
    h.DestPoint = toolkit::ToInteger(toolkit::NumberFromText(*topt));
  }
  return h;
}

std::optional<UnpackReport> UnpackInbound(Gateway& gateway, const std::filesystem::path& inbound,
                                          std::string& refusal) {
  HostFiles host = gateway.session.files.Host();
  host.List(inbound);
  std::optional<BusyFlag> flag =
      BusyFlag::Take(host, gateway.session.files.Clock(), inbound / kInboundFlag, kBusyFlagPatience,
                     refusal, [&] { gateway.session.console.CheckStop(); });
  if (!flag) return std::nullopt;
  UnpackReport report;
  // Mapped as a folder: a listing of netdir kept for lookups would have each message noted in
  // it as it is made, a call to the system for each.
  std::filesystem::path netdir = NetdirFolder(gateway);
  // A killed run's journal is taken up packet by packet below; its temporary file goes here.
  int removed = RemoveTemporariesOfDeadRuns(host, netdir, kTemporaryPrefix);
  report.takeover = flag->TakeoverNote();
  if (removed > 0) {
    std::string part = "removed " + std::to_string(removed) + " temporary file" +
                       (removed > 1 ? "s" : "") + " of a killed run from " + netdir.string();
    report.takeover = report.takeover.empty() ? part : report.takeover + "; " + part;
  }
  Unpacker(gateway, inbound).Run(report);
  return report;
}

}  // namespace fido
