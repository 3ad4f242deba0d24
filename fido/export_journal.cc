/*
 * Keeps a line-by-line journal of an export run and, in a later run, uses it to undo or finish
 * what a killed run left. The constructor notes the list and the host files, NoteStored adds a
 * line for each message, NoteListed marks the point from which the run is finished and not undone,
 * and Remove ends it. RecoverExport parses the same lines, and the final marker decides its
 * direction. Both directions touch just those files whose length and hash still match the notes,
 * so a recovery that is itself cut short can be run again.
 */
#include "fido/export_journal.h"

#include <charconv>
#include <cstdio>

#include "fido/message_export.h"
#include "fido/message_list.h"
#include "toolkit/files.h"

namespace fido {
namespace {

// The blank at the end of these words matters: "listed" does not start with "list ", so the marker
// line is not taken for a list path.
constexpr std::string_view kListWord = "list ";
constexpr std::string_view kHostWord = "host ";
constexpr std::string_view kStoredWord = "stored ";
constexpr std::string_view kListedWord = "listed";
constexpr std::size_t kHashBlock = 1 << 16;

// Sixteen digits with leading zeros and no prefix, the form TakeNumber reads back in base 16.
std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The number at the start of `text` in `base`, the rest after one blank left in `text`.
template <typename Number>
bool TakeNumber(std::string_view& text, Number& number, int base = 10) {
  // from_chars skips no leading blanks and reports overflow as an error; on failure `text` is
  // unchanged. "12 ab" gives 12 and leaves "ab". Just one blank is dropped, so a path that itself
  // begins with a blank survives.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (text.starts_with(' ')) text.remove_prefix(1);
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // A line cut short by a kill, and the NUL bytes a kill leaves after the last note, have no
  // line end and are passed over.
  return lines;
}

}  // namespace

void AddToIdentity(HostFileIdentity& identity, std::string_view bytes) {
  for (char byte : bytes) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the high bits of the hash.
    // The state carries over between calls, so the result does not depend on how the bytes are
    // split into blocks.
    identity.hash = (identity.hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
  }
  identity.size += std::int64_t(bytes.size());
}

HostFileIdentity IdentifyHostFile(toolkit::HostFiles host, const std::filesystem::path& path) {
  toolkit::HostFile file = host.Open(path, {});
  HostFileIdentity identity{.path = path};
  std::string block(kHashBlock, '\0');
  // identity.size doubles as the read offset, because AddToIdentity advances it. A short read ends
  // the loop: 150000 bytes come as 65536, 65536 and 18928, while a file of exactly 65536 needs a
  // second read that returns 0.
  for (std::size_t got = kHashBlock; got == kHashBlock;) {
    got = file.ReadAt(identity.size, block);
    AddToIdentity(identity, std::string_view(block.data(), got));
  }
  return identity;
}

bool IsTheSame(toolkit::HostFiles host, const std::filesystem::path& path,
               const HostFileIdentity& noted) {
  // A different length settles the answer without reading the file. The path inside `noted` is not
  // compared, which lets RecoverExport pass notes that have none.
  if (host.SizeIfThere(path) != noted.size) return false;
  return IdentifyHostFile(host, path).hash == noted.hash;
}

// `path` is moved into path_, so notes_ must be built from the member; this relies on path_ being
// declared before notes_ in the class.
ExportJournal::ExportJournal(toolkit::HostFiles host_files, std::filesystem::path path,
                             const std::optional<std::filesystem::path>& list,
                             const std::vector<HostFileIdentity>& hosts)
    : host_(host_files),
      path_(std::move(path)),
      notes_(path_.string(), path_.string(),
             host_.CreateNew(path_, "export journal", /*stale_ours=*/false).Release()) {
  std::string head;
  if (list) head += std::string(kListWord) + list->string() + "\n";
  for (const HostFileIdentity& host : hosts) {
    // The path comes last because it may contain blanks; the reader takes the two numbers and then
    // the rest of the line.
    head += std::string(kHostWord) + std::to_string(host.size) + " " + Hex(host.hash) + " " +
            host.path.string() + "\n";
  }
  notes_.Append(head);
}

void ExportJournal::NoteStored(int number, const HostFileIdentity& message) {
  // No path is noted: recovery derives the file name from the number through MessageFileName.
  notes_.Append(std::string(kStoredWord) + std::to_string(number) + " " +
                std::to_string(message.size) + " " + Hex(message.hash) + "\n");
}

void ExportJournal::NoteListed() {
  notes_.Append(std::string(kListedWord) + "\n");
  // The marker must be on the disk before the host files go. If it were lost in a power failure
  // after that, the next run would undo messages whose host files no longer exist.
  notes_.Sync();
}

void ExportJournal::Remove() {
  notes_.Close();
  host_.Remove(path_);
}

RecoveredExport RecoverExport(Gateway& gateway, const std::filesystem::path& netdir) {
  toolkit::Files& files = gateway.session.files;
  toolkit::HostFiles host_files = files.Host();
  const std::filesystem::path path = netdir / kExportJournal;
  RecoveredExport recovered;
  std::optional<std::string> journal = host_files.ReadIfThere(path);
  if (!journal) return recovered;
  const std::string& text = *journal;
  std::optional<std::filesystem::path> list;
  std::vector<HostFileIdentity> hosts;
  std::vector<std::pair<int, HostFileIdentity>> stored;
  bool listed = false;
  for (const std::string& whole : Lines(text)) {
    std::string_view line = whole;
    HostFileIdentity host;
    int number = 0;
    HostFileIdentity message;
    // In the conditions below, the comma expression strips the keyword and yields true, so that
    // TakeNumber goes on from there. A line whose numbers do not parse adds nothing.
    if (line.starts_with(kListWord)) {
      list = std::filesystem::path(line.substr(kListWord.size()));
    } else if (line.starts_with(kHostWord) && (line.remove_prefix(kHostWord.size()), true) &&
               TakeNumber(line, host.size) && TakeNumber(line, host.hash, 16)) {
      host.path = line;
      hosts.push_back(host);
    } else if (line.starts_with(kStoredWord) && (line.remove_prefix(kStoredWord.size()), true) &&
               TakeNumber(line, number) && TakeNumber(line, message.size) &&
               TakeNumber(line, message.hash, 16)) {
      stored.emplace_back(number, message);
    } else if (line == kListedWord) {
      listed = true;
    }
  }
  // A noted number whose rename never came, or one freed and taken again since, may name
  // another program's message: only a file of the length and bytes noted is the killed run's.
  std::vector<std::string> ours;
  for (const auto& [number, noted] : stored) {
    std::filesystem::path message = files.HostPath(MessageFileName(gateway, number), "open");
    if (IsTheSame(host_files, message, noted)) ours.push_back(message.string());
  }
  if (listed && list) {
    // The list is completed before host files are removed, so a failure in between leaves them in
    // place together with the journal. On a repeat, host files already gone fail the comparison
    // and are skipped.
    AppendToList(host_files, files.Clock(), *list, ours);
    for (const HostFileIdentity& host_file : hosts) {
      // Removed already, or a new file of that name.
      if (!IsTheSame(host_files, host_file.path, host_file)) continue;
      host_files.Remove(host_file.path);
      host_files.SyncFolder(host_file.path.parent_path());
      recovered.removed_hosts.push_back(host_file.path);
    }
    recovered.note = path.string() +
                     ": finished the export of a killed run: " + std::to_string(ours.size()) +
                     " stored messages in " + list->string() + ", " +
                     std::to_string(recovered.removed_hosts.size()) + " host message files removed";
  } else {
    for (const std::string& message : ours) host_files.Remove(message);
    recovered.note = path.string() +
                     ": undid the export of a killed run: " + std::to_string(ours.size()) +
                     " stored messages removed, its host message files kept";
  }
  // The journal goes last, after the folder changes are synced; removed earlier, it could vanish
  // while messages it was meant to undo are still there.
  host_files.SyncFolder(netdir);
  host_files.Remove(path);
  return recovered;
}

}  // namespace fido
