// A host message file: host messages one after another, each a 582-byte host message header
// and then as many bytes of text as its text length field says. Exporting such files turns
// every message into a stored message in the network's netdir.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "fido/outbound.h"

namespace fido {

// The offsets of the messages in a host message file, each header checked against the file's
// length. Throws toolkit::FileError naming the file and the offset of a message that does not
// fit; an empty file holds no messages.
std::vector<std::int64_t> HostMessageOffsets(toolkit::Files& files, const std::string& name);

struct ExportOptions {
  // The hand-off to whatever packs the messages: the host paths of the stored messages are
  // added to this list file, and each host message file is removed, in one step that a kill
  // at any moment leaves done or undone, never half (see ExportHostMessageFiles).
  std::optional<std::filesystem::path> list;
  std::chrono::milliseconds patience = kBusyFlagPatience;
};

struct ExportReport {
  // The DOS names of the stored messages written, in order, and their host paths.
  std::vector<std::string> written;
  std::vector<std::filesystem::path> written_paths;
  // One line for the operator when the run took over what a killed export left; else empty.
  std::string takeover;
  // Host message files named to this run that a killed run had exported and listed already:
  // removed, and not exported again.
  std::vector<std::filesystem::path> exported_before;
};

// Exports every message of every file, in order. Every file is checked before the first
// message is exported, so a file that does not hold whole messages is refused with nothing
// written. It is all or nothing: a failure or a stop signal (Console::CheckStop, before each
// message) removes the messages this call wrote, so nothing is sent twice when the export is
// run again. Exports into one netdir take turns under the busy flag kova-export.bsy there
// (nothing, with `refusal` saying why, when another holds it past options.patience), and a
// journal beside it notes each message before it gets its number: the next run after a kill
// removes the messages of a run that had not listed them, and finishes the hand-off of one
// that had. With options.list the messages go on the disk, then into the list, and then the
// host files are removed. The journal, the flag and the temporary file are refused, named,
// when a link stands in their place.
std::optional<ExportReport> ExportHostMessageFiles(Gateway& gateway,
                                                   const std::vector<std::string>& names,
                                                   const ExportOptions& options,
                                                   std::string& refusal);

// The same without a list; a netdir held by another export past the patience is a
// toolkit::FileError. Returns the DOS names of the stored messages written.
std::vector<std::string> ExportHostMessageFiles(Gateway& gateway,
                                                const std::vector<std::string>& names);

}  // namespace fido
