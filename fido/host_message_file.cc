#include "fido/host_message_file.h"

#include "fido/export_journal.h"
#include "fido/host_message_format.h"
#include "fido/message_export.h"
#include "fido/message_list.h"
#include "fido/own_files.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace fido {
namespace {

constexpr auto kHeaderLength = static_cast<std::int64_t>(host_format::kRecordLength);

HostMessageHeader ReadHeaderAt(toolkit::BoardFile& file, std::int64_t offset) {
  file.Seek(offset + 1);
  return HostMessageHeader::FromRecord(file.ReadBytes(host_format::kRecordLength));
}

// A host message file, to be read in binary mode: on the lowest free number, 1 when the
// caller holds no other file.
toolkit::BoardFile OpenHostFile(toolkit::Files& files, const std::string& name) {
  return files.OpenFile(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead,
                        files.LowestFreeChannel());
}

}  // namespace

std::vector<std::int64_t> HostMessageOffsets(toolkit::Files& files, const std::string& name) {
  toolkit::BoardFile file = OpenHostFile(files, name);
  const std::int64_t length = file.Length();
  std::vector<std::int64_t> offsets;
  for (std::int64_t start = 0; start < length;) {
    const std::int64_t left = length - start;
    if (left < kHeaderLength) {
      throw toolkit::FileError(name + ": " + std::to_string(left) +
                               " bytes, too short to hold a host message header of " +
                               std::to_string(kHeaderLength) + " bytes, at offset " +
                               std::to_string(start));
    }
    const std::int64_t text_length = ReadHeaderAt(file, start).TextLength();
    const std::int64_t after = left - kHeaderLength;
    if (text_length < 0 || text_length > after) {
      throw toolkit::FileError(name + ": the header's text length " + std::to_string(text_length) +
                               " does not fit the " + std::to_string(after) +
                               " bytes after the header at offset " + std::to_string(start));
    }
    offsets.push_back(start);
    start += kHeaderLength + text_length;
  }
  return offsets;
}

std::optional<ExportReport> ExportHostMessageFiles(Gateway& gateway,
                                                   const std::vector<std::string>& names,
                                                   const ExportOptions& options,
                                                   std::string& refusal) {
  toolkit::Files& files = gateway.session.files;
  toolkit::HostFiles host_files = files.Host();
  const std::filesystem::path netdir =
      files.HostPath(toolkit::StripTrailingBackslash(gateway.Settings.netdir), "open");
  std::optional<BusyFlag> flag =
      BusyFlag::Take(host_files, files.Clock(), netdir / kExportFlag, options.patience, refusal,
                     [&] { gateway.session.console.CheckStop(); });
  if (!flag) return std::nullopt;
  ExportReport report;
  RecoveredExport recovered = RecoverExport(gateway, netdir);
  int removed = RemoveTemporariesOfDeadRuns(host_files, netdir, kExportTemporaryPrefix);
  report.takeover = flag->TakeoverNote();
  for (std::string part : {recovered.note, removed > 0 ? "removed " + std::to_string(removed) +
                                                             " temporary files of killed runs"
                                                       : std::string()}) {
    if (part.empty()) continue;
    report.takeover = report.takeover.empty() ? part : report.takeover + "; " + part;
  }

  // A file the killed run had listed and this run removed is not exported again.
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    std::filesystem::path host = files.HostPath(name, "open").lexically_normal();
    bool before = false;
    for (const std::filesystem::path& gone : recovered.removed_hosts) {
      before |= gone.lexically_normal() == host;
    }
    if (before) {
      report.exported_before.push_back(host);
    } else {
      kept.push_back(name);
    }
  }
  std::vector<std::vector<std::int64_t>> offsets;
  for (const std::string& name : kept) offsets.push_back(HostMessageOffsets(files, name));
  if (kept.empty()) return report;
  std::vector<HostFileIdentity> hosts;
  if (options.list) {
    for (const std::string& name : kept) {
      hosts.push_back(IdentifyHostFile(host_files, files.HostPath(name, "open")));
    }
  }
  ExportJournal journal(host_files, netdir / kExportJournal, options.list, hosts);
  std::vector<std::string>& written = report.written;
  bool listed = false;
  try {
    // Listed now, after the recovery: the numbers free are the ones after it.
    ExportRun run(gateway);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      toolkit::BoardFile host_text = OpenHostFile(files, kept[i]);
      for (std::int64_t start : offsets[i]) {
        gateway.session.console.CheckStop();
        HostMessageHeader header = ReadHeaderAt(host_text, start);
        StoredMessageHeader stored;
        written.push_back(ExportMessage(gateway, run, host_text, header, stored,
                                        [&](int number, const HostFileIdentity& message) {
                                          journal.NoteStored(number, message);
                                        }));
        report.written_paths.push_back(run.netdir.HostPath(gateway.MessageNumber));
      }
    }
    // One sync for the run: every message and its name are on the disk before the run says
    // they were exported (a cron job then removes the host files).
    if (!written.empty()) {
      files.SyncFileSystem(written.front(), run.netdir.Folder());
    }
    if (options.list) {
      journal.NoteListed();
      std::vector<std::string> paths;
      for (const std::filesystem::path& message : report.written_paths) {
        paths.push_back(message.string());
      }
      AppendToList(host_files, files.Clock(), *options.list, paths);
      listed = true;
      for (const HostFileIdentity& host_file : hosts) {
        try {
          host_files.Remove(host_file.path);
        } catch (const toolkit::FileError& refused) {
          throw toolkit::FileError(std::string(refused.what()) + " (its messages are in " +
                                   options.list->string() + ")");
        }
        (void)host_files.TrySyncFolder(host_file.path.parent_path());
      }
    }
    journal.Remove();
  } catch (...) {
    // Once the list holds the messages they stay, and the journal with them: the next run
    // finishes the hand-off.
    if (listed) throw;
    // All or nothing: a second run after the failure then exports no message twice.
    for (const std::string& message : written) {
      try {
        files.Delete(message);
      } catch (const toolkit::FileError&) {
        // The failure being reported comes first; a message left is whole.
      }
    }
    try {
      journal.Remove();
    } catch (const toolkit::FileError&) {
      // The next run takes the journal up and finds no message of it.
    }
    throw;
  }
  return report;
}

std::vector<std::string> ExportHostMessageFiles(Gateway& gateway,
                                                const std::vector<std::string>& names) {
  std::string refusal;
  std::optional<ExportReport> report = ExportHostMessageFiles(gateway, names, {}, refusal);
  if (!report) throw toolkit::FileError(refusal + "; nothing was exported");
  return report->written;
}

}  // namespace fido
