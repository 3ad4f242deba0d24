// The journal of an export run in netdir, beside its busy flag: what the run is about to do,
// noted before each step, so that the next run undoes the messages of a run killed before they
// were listed, and finishes the hand-off of one killed after (the list written, the host
// message files removed). A host message is then exported once, however a run ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fido/gateway.h"
#include "toolkit/host_files.h"
#include "toolkit/open_trace.h"

namespace fido {

inline constexpr std::string_view kExportFlag = "kova-export.bsy";
inline constexpr std::string_view kExportJournal = "kova-export.jnl";
// Each run writes its messages first as kova-export-<process>.tmp in netdir.
inline constexpr std::string_view kExportTemporaryPrefix = "kova-export";

// A file as a journal knows it: its host path, length and a hash of its bytes, so that a later
// run removes that file only, never a new one written under its name since (a message number
// freed by pack and taken again, a host message file of the same name).
struct HostFileIdentity {
  std::filesystem::path path;
  std::int64_t size = 0;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits, of no bytes
};
// Adds bytes written to a file to its identity, as IdentifyHostFile would read them.
void AddToIdentity(HostFileIdentity& identity, std::string_view bytes);
// Throws toolkit::FileError naming the file when it cannot be read.
HostFileIdentity IdentifyHostFile(toolkit::HostFiles host, const std::filesystem::path& path);
// Whether the file at `path` is still the one noted: there, of that length and those bytes.
bool IsTheSame(toolkit::HostFiles host, const std::filesystem::path& path,
               const HostFileIdentity& noted);

class ExportJournal {
 public:
  // Creates the journal, where no file may stand (a link is refused, naming it), and notes the
  // list, when the run has one, and the host message files.
  ExportJournal(toolkit::HostFiles host, std::filesystem::path path,
                const std::optional<std::filesystem::path>& list,
                const std::vector<HostFileIdentity>& hosts);
  // Before the rename that gives the stored message (its length and hash) its number. A note
  // is in the file (the system's page cache) when this returns, without a call to the system:
  // the journal is written as the open trace is (toolkit/open_trace.h), so a kill cannot lose
  // it, and a kill leaves NUL bytes after the last note. It reaches the disk with the run's
  // messages.
  void NoteStored(int number, const HostFileIdentity& message);
  // Every message is on the disk; the list is replaced next, then the host files go.
  void NoteListed();
  // The run is over: its messages are listed (or printed) and the journal goes.
  void Remove();

 private:
  toolkit::HostFiles host_;
  std::filesystem::path path_;
  toolkit::OpenTrace notes_;
};

struct RecoveredExport {
  // One line for the operator, empty when no journal was there.
  std::string note;
  // The host message files the killed run had exported and this one removed.
  std::vector<std::filesystem::path> removed_hosts;
};

// Takes up the journal a killed export left in netdir, if any, and removes it: before its
// messages were listed, they are removed; after, the ones the list lacks are added to it and
// the host message files that are still the same are removed. Files refused throw
// toolkit::FileError naming them.
RecoveredExport RecoverExport(Gateway& gateway, const std::filesystem::path& netdir);

}  // namespace fido
