// A host message exported as a new stored message (.MSG) in the netdir directory: a private
// netmail ("EMAIL"), a return receipt ("ONELINE"), a mail archive attach ("ARCMAIL") or an
// echo message of the area that holds its base.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fido/channels.h"
#include "fido/export_journal.h"
#include "fido/gateway.h"
#include "fido/host_message_format.h"
#include "fido/stored_message_format.h"

namespace fido {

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

// Writes the stored message for `host` and returns its DOS file name; a message that cannot
// be written whole (a full disk) is removed again before the error is thrown. The message is
// written under a temporary name and moved in by StoreAsNextMessage; ExportHostMessageFiles
// puts a run's messages on the disk together. The text is read from
// kHostTextChannel, open at its first byte, in blocks of kExportBlock bytes; `host` is left with
// its names and subject without colour codes (and an e-mail's to-user name without its " +c" and "
// +f" flags), `written` with the header that was written. `before_rename` runs with each number
// tried and the message's length and bytes as written (the export's journal notes them), just
// before the rename.
std::string ExportMessage(
    Gateway& gateway, HostMessageHeader& host, StoredMessageHeader& written,
    const std::function<void(int, const HostFileIdentity&)>& before_rename = {});

}  // namespace fido
