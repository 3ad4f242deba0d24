#include "fido/outbound_pack.h"

#include <charconv>

#include "fido/address.h"
#include "fido/export_journal.h"
#include "fido/file_copy.h"
#include "fido/message_list.h"
#include "toolkit/files.h"

namespace fido {
namespace {

constexpr Flavour kEveryFlavour[] = {Flavour::kNormal, Flavour::kCrash, Flavour::kHold,
                                     Flavour::kDirect, Flavour::kImmediate};

// Under the node's flag every copy of its packets beside them is a killed run's: each goes.
int RemoveCopiesOfKilledRuns(toolkit::HostFiles host, const std::filesystem::path& outbound,
                             int own_zone, const FidoAddress& to) {
  int removed = 0;
  for (Flavour flavour : kEveryFlavour) {
    std::filesystem::path copy =
        ReplacingCopy::CopyOf(OutboundNamesFor(outbound, own_zone, to, flavour).packet);
    // Only a regular file is ours; a link in its place is refused when the copy is made.
    if (!host.IsFile(copy)) continue;
    host.Remove(copy);
    ++removed;
  }
  return removed;
}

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
std::string RecoverPack(toolkit::HostFiles host, const platform::Clock& clock,
                        const std::filesystem::path& journal) {
  std::optional<std::string> journal_text = host.ReadIfThere(journal);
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
  if (!whole || copy.empty() || host.IsFile(copy)) {
    note =
        journal.string() + ": a killed pack had not replaced its packet; its messages stay listed";
  } else {
    // A message removed already may have its number taken by a new one since: only the file
    // that was packed goes, and a new one of that name stays listed. As below, the list first.
    std::vector<std::string> packed;
    std::vector<std::filesystem::path> still_there;
    for (const HostFileIdentity& message : messages) {
      if (IsTheSame(host, message.path, message)) {
        still_there.push_back(message.path);
      } else if (host.SizeIfThere(message.path)) {
        continue;
      }
      packed.push_back(message.path.string());
    }
    if (!list.empty()) RemoveFromList(host, clock, list, packed);
    for (const std::filesystem::path& message : still_there) host.Remove(message);
    note = journal.string() +
           ": finished the pack of a killed run: " + std::to_string(messages.size()) +
           " packed messages removed and taken off " + list.string();
  }
  host.Remove(journal);
  return note;
}

}  // namespace

std::optional<std::filesystem::path> PackIntoOutbound(
    Gateway& gateway, const std::filesystem::path& outbound, const FidoAddress& to, Flavour flavour,
    const std::vector<std::string>& messages, PackOptions options, std::string& refusal,
    std::string& takeover, const std::optional<std::filesystem::path>& list,
    std::chrono::milliseconds patience) {
  toolkit::HostFiles host = gateway.session.files.Host();
  int own_zone = AddressPart(gateway.Settings.systemid, "ZONE");
  OutboundNames names = OutboundNamesFor(outbound, own_zone, to, flavour);
  // The outbound is the mailer's and must be there; its zone and point folders are made.
  host.List(outbound);
  host.CreateFolder(names.zone_folder);
  host.CreateFolder(names.folder);

  std::optional<BusyFlag> flag =
      BusyFlag::Take(host, gateway.session.files.Clock(), names.busy_flag, patience, refusal,
                     [&] { gateway.session.console.CheckStop(); });
  if (!flag) return std::nullopt;
  takeover = flag->TakeoverNote();
  if (std::string recovered =
          RecoverPack(host, gateway.session.files.Clock(), PackJournalOf(names));
      !recovered.empty()) {
    takeover = takeover.empty() ? recovered : takeover + "; " + recovered;
  }
  if (int removed = RemoveCopiesOfKilledRuns(host, outbound, own_zone, to); removed > 0) {
    std::string part = "removed " + std::to_string(removed) + " packet cop" +
                       (removed > 1 ? "ies" : "y") + " of a killed run from " +
                       names.folder.string();
    takeover = takeover.empty() ? part : takeover + "; " + part;
  }
  options.destination = FormatAddress(to.zone, to.net, to.node, 0);
  std::vector<std::string> packed = messages;
  std::vector<std::string> listed;
  if (list) {
    listed = ReadMessageList(host, *list);
    packed.insert(packed.end(), listed.begin(), listed.end());
  }
  // With a list, the journal notes the hand-off once the copy is whole: a kill after the
  // rename then leaves the next pack to remove the messages and take them off the list.
  const std::filesystem::path journal = PackJournalOf(names);
  bool noted = false;
  if (list) {
    options.before_rename = [&](const std::filesystem::path& copy) {
      toolkit::HostFile file = host.CreateNew(journal, "pack journal", /*stale_ours=*/false);
      noted = true;
      std::string text = std::string(kCopyWord) + copy.string() + "\n" + std::string(kListWord) +
                         list->string() + "\n";
      for (const std::string& message : packed) {
        HostFileIdentity identity = IdentifyHostFile(host, message);
        text += std::string(kMessageWord) + std::to_string(identity.size) + " " +
                std::to_string(identity.hash) + " " + message + "\n";
      }
      text += std::string(kEndWord) + "\n";
      file.WriteAt(0, text);
      file.Sync();
    };
    options.rename_refused = [&] {
      if (noted) host.Discard(journal);
      noted = false;
    };
  }
  // Packing replaces the packet whole through a synced copy beside it, which no mailer takes
  // for an outbound file.
  PackStoredMessages(gateway, names.packet.string(), packed, options);
  host.SyncFolder(names.folder);
  if (noted) {
    // Off the list before the files go: a number is free for a new message only once no line
    // of the list names it, so a line left by a kill never names another message.
    RemoveFromList(host, gateway.session.files.Clock(), *list, listed);
    for (const std::string& message : packed) host.RemoveIfThere(message);
    host.Remove(journal);
  }
  return names.packet;
}

}  // namespace fido
