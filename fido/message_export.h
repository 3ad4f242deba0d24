// A host message exported as a new stored message (.MSG) in the netdir directory: a private
// netmail ("EMAIL"), a return receipt ("ONELINE"), a mail archive attach ("ARCMAIL") or an
// echo message of the area that holds its base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fido/export_journal.h"
#include "fido/gateway.h"
#include "fido/host_message_format.h"
#include "fido/netdir_messages.h"
#include "fido/stored_message_format.h"
#include "toolkit/board_file.h"

namespace fido {

inline constexpr int kHighestMessageNumber = 32767;

// The DOS name of stored message `number` in netdir, such as C:\KOVA\MAIL\12.MSG.
std::string MessageFileName(const Gateway& gateway, int number);

// The number of a .MSG file in netdir that does not exist yet (a zero-length one counts as
// absent and is deleted), also left in MessageNumber. Taken numbers are passed over one at a
// time five times, then two at a time five times, then four, and so on; past 32767 the search
// goes on from 1 one number at a time. Throws toolkit::Fatal when every number is taken.
std::int16_t NextMessageNumber(Gateway& gateway);

// Gives `temporary`, a whole stored message in netdir, the next free message number, never
// replacing a file: a number another program (an unpack, a second export) took since the
// search is passed over for the next one. `before_rename` runs with each number just before its
// rename (unpack notes it in its journal). Returns the number; the caller puts the folder on the
// disk once its messages are in. Throws toolkit::FileError naming the file when the rename is
// refused.
int StoreAsNextMessage(Gateway& gateway, const std::filesystem::path& temporary,
                       const std::function<void(int)>& before_rename = {});

// The search of NextMessageNumber from MessageNumber on, `taken` telling whether the file of a
// number stands in netdir.
std::int16_t NextFreeNumber(Gateway& gateway, const std::function<bool(int)>& taken);

// One export run into netdir: the numbers of its messages (NetdirMessages) and the temporary
// file each message is written in first, kova-export-<process>.tmp in netdir, named once. A
// file of a dead run of ours under that name is removed.
struct ExportRun {
  explicit ExportRun(Gateway& gateway);
  NetdirMessages netdir;
  std::string temporary;  // its DOS name
  std::filesystem::path temporary_host;
};

// Called with each number tried for the message and the message's length and bytes as written
// (the export's journal notes them), just before the rename.
using BeforeStoring = std::function<void(int, const HostFileIdentity&)>;

// Writes the stored message for `host` and returns its DOS file name; a message that cannot
// be written whole (a full disk) is removed again before the error is thrown. The text is read
// from `host_text`, open at its first byte, in blocks of kExportBlock bytes, and left after the
// last byte read. The message is written whole in the run's temporary file, in one write unless
// its text is long, and moved in under the next free number; ExportHostMessageFiles puts a run's
// messages on the disk together. `host` is left with its names and subject without colour codes
// (and an e-mail's to-user name without its " +c" and " +f" flags), `written` with the header that
// was written.
std::string ExportMessage(Gateway& gateway, ExportRun& run, toolkit::BoardFile& host_text,
                          HostMessageHeader& host, StoredMessageHeader& written,
                          const BeforeStoring& before_rename = {});
// The same for a single message, in a run of its own.
std::string ExportMessage(Gateway& gateway, toolkit::BoardFile& host_text, HostMessageHeader& host,
                          StoredMessageHeader& written, const BeforeStoring& before_rename = {});

}  // namespace fido
