#include "fido/outbound_pack.h"

#include <charconv>

#include "fido/address.h"
#include "fido/export_journal.h"
#include "fido/file_copy.h"
#include "fido/message_list.h"
#include "fido/own_files.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace fido {
namespace {

constexpr Flavour kEveryFlavour[] = {Flavour::kNormal, Flavour::kCrash, Flavour::kHold,
                                     Flavour::kDirect, Flavour::kImmediate};

// Under the node's flag every copy of its packets beside them is a killed run's: each goes.
int RemoveCopiesOfKilledRuns(platform::FileSystem& fs, const std::filesystem::path& outbound,
                             int own_zone, const FidoAddress& to) {
  int removed = 0;
  for (Flavour flavour : kEveryFlavour) {
    std::filesystem::path copy =
        ReplacingCopy::CopyOf(OutboundNamesFor(outbound, own_zone, to, flavour).packet);
    std::error_code error;
    // Only a regular file is ours; a link in its place is refused when the copy is made.
    if (!fs.Open(copy, {.no_follow = true}, error)) continue;
    if (std::error_code refused = fs.Remove(copy)) {
      throw toolkit::FileError("cannot remove " + copy.string() + ": " + refused.message());
    }
    ++removed;
  }
  return removed;
}

using toolkit::CheckHostOperation;

constexpr std::string_view kCopyWord = "copy ";
constexpr std::string_view kListWord = "list ";
constexpr std::string_view kMessageWord = "message ";
constexpr std::string_view kEndWord = "end";

// A journal's "message SIZE HASH PATH" line, after its first word.
HostFileIdentity MessageIn(std::string_view rest) {
  HostFileIdentity message;
  auto [after_size, size_error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), message.size);
  if (size_error != std::errc() || *after_size != ' ') return message;
  const char* end = rest.data() + rest.size();
  auto [after_hash, hash_error] = std::from_chars(after_size + 1, end, message.hash);
  if (hash_error != std::errc() || after_hash == end) return message;
  message.path = std::string(after_hash + 1, end);
  return message;
}

// The journal of a pack with a list, beside the node's busy flag: NNNNnnnn.kova-pack.
std::filesystem::path PackJournalOf(const OutboundNames& names) {
  std::filesystem::path journal = names.busy_flag;
  return journal.replace_extension(".kova-pack");
}

// Takes up the journal of a pack that a kill cut short after its packet was whole: when the
// copy is still there the packet was not replaced and the messages stay listed for the next
// pack; when it is gone it was, and the messages are removed and taken off the list, as that
// run would have done. Returns one line for the operator, empty when no journal was there.
std::string RecoverPack(platform::FileSystem& fs, const platform::Clock& clock,
                        const std::filesystem::path& journal) {
  std::optional<std::string> journal_text = toolkit::ReadOnHostIfThere(fs, journal);
  if (!journal_text) return {};
  const std::string& text = *journal_text;
  std::filesystem::path copy, list;
  std::vector<HostFileIdentity> messages;
  bool whole = false;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string_view line(text.data() + start, end - start);
    if (line.starts_with(kCopyWord)) copy = line.substr(kCopyWord.size());
    if (line.starts_with(kListWord)) list = line.substr(kListWord.size());
    if (line.starts_with(kMessageWord))
      messages.push_back(MessageIn(line.substr(kMessageWord.size())));
    if (line == kEndWord) whole = true;
  }
  std::string note;
  std::error_code error;
  if (!whole || copy.empty() || fs.Open(copy, {.no_follow = true}, error)) {
    note =
        journal.string() + ": a killed pack had not replaced its packet; its messages stay listed";
  } else {
    // A message removed already may have its number taken by a new one since: only the file
    // that was packed goes, and a new one of that name stays listed. As below, the list first.
    std::vector<std::string> packed;
    std::vector<std::filesystem::path> still_there;
    for (const HostFileIdentity& message : messages) {
      if (IsTheSame(fs, message.path, message)) {
        still_there.push_back(message.path);
      } else if (std::int64_t size = 0; !fs.Measure(message.path, size)) {
        continue;
      }
      packed.push_back(message.path.string());
    }
    if (!list.empty()) RemoveFromList(fs, clock, list, packed);
    for (const std::filesystem::path& message : still_there) {
      CheckHostOperation("remove", message, fs.Remove(message));
    }
    note = journal.string() +
           ": finished the pack of a killed run: " + std::to_string(messages.size()) +
           " packed messages removed and taken off " + list.string();
  }
  CheckHostOperation("remove", journal, fs.Remove(journal));
  return note;
}

}  // namespace

std::optional<std::filesystem::path> PackIntoOutbound(
    Gateway& gateway, const std::filesystem::path& outbound, const FidoAddress& to, Flavour flavour,
    const std::vector<std::string>& messages, PackOptions options, std::string& refusal,
    std::string& takeover, const std::optional<std::filesystem::path>& list,
    std::chrono::milliseconds patience) {
  platform::FileSystem& fs = gateway.session.files.FileSystem();
  int own_zone = AddressPart(gateway.Settings.systemid, "ZONE");
  OutboundNames names = OutboundNamesFor(outbound, own_zone, to, flavour);
  // The outbound is the mailer's and must be there; its zone and point folders are made.
  std::vector<std::string> listing;
  CheckHostOperation("list", outbound, fs.ListFolder(outbound, listing));
  CheckHostOperation("create", names.zone_folder, fs.CreateFolder(names.zone_folder));
  CheckHostOperation("create", names.folder, fs.CreateFolder(names.folder));

  std::optional<BusyFlag> flag =
      BusyFlag::Take(fs, gateway.session.files.Clock(), names.busy_flag, patience, refusal,
                     [&] { gateway.session.console.CheckStop(); });
  if (!flag) return std::nullopt;
  takeover = flag->TakeoverNote();
  if (std::string recovered =
          RecoverPack(fs, gateway.session.files.Clock(), PackJournalOf(names));
      !recovered.empty()) {
    takeover = takeover.empty() ? recovered : takeover + "; " + recovered;
  }
  if (int removed = RemoveCopiesOfKilledRuns(fs, outbound, own_zone, to); removed > 0) {
    std::string part = "removed " + std::to_string(removed) + " packet cop" +
                       (removed > 1 ? "ies" : "y") + " of a killed run from " +
                       names.folder.string();
    takeover = takeover.empty() ? part : takeover + "; " + part;
  }
  options.destination = FormatAddress(to.zone, to.net, to.node, 0);
  std::vector<std::string> packed = messages;
  std::vector<std::string> listed;
  if (list) {
    listed = ReadMessageList(fs, *list);
    packed.insert(packed.end(), listed.begin(), listed.end());
  }
  // With a list, the journal notes the hand-off once the copy is whole: a kill after the
  // rename then leaves the next pack to remove the messages and take them off the list.
  const std::filesystem::path journal = PackJournalOf(names);
  bool noted = false;
  if (list) {
    options.before_rename = [&](const std::filesystem::path& copy) {
      std::unique_ptr<platform::File> file =
          CreateOwnFile(fs, journal, "pack journal", /*stale_ours=*/false);
      noted = true;
      std::string text = std::string(kCopyWord) + copy.string() + "\n" + std::string(kListWord) +
                         list->string() + "\n";
      for (const std::string& message : packed) {
        HostFileIdentity identity = IdentifyHostFile(fs, message);
        text += std::string(kMessageWord) + std::to_string(identity.size) + " " +
                std::to_string(identity.hash) + " " + message + "\n";
      }
      text += std::string(kEndWord) + "\n";
      CheckHostOperation("write", journal, file->WriteAt(0, text));
      CheckHostOperation("sync", journal, file->Sync());
    };
    options.rename_refused = [&] {
      if (noted) fs.Remove(journal);
      noted = false;
    };
  }
  // Packing replaces the packet whole through a synced copy beside it, which no mailer takes
  // for an outbound file.
  PackStoredMessages(gateway, names.packet.string(), packed, options);
  CheckHostOperation("sync", names.folder, fs.SyncFolder(names.folder));
  if (noted) {
    // Off the list before the files go: a number is free for a new message only once no line
    // of the list names it, so a line left by a kill never names another message.
    RemoveFromList(fs, gateway.session.files.Clock(), *list, listed);
    for (const std::string& message : packed) {
      std::error_code removed = fs.Remove(message);
      if (removed && removed != std::errc::no_such_file_or_directory) {
        CheckHostOperation("remove", message, removed);
      }
    }
    CheckHostOperation("remove", journal, fs.Remove(journal));
  }
  return names.packet;
}

}  // namespace fido
