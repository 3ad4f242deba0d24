/*
 * Exports the messages in host files, where each message is a header followed by its text.
 * HostMessageOffsets walks one file and checks every length; ExportHostMessageFiles does this for
 * all files before exporting from any, so a malformed file stops the run before anything is
 * written. A second pass reopens each file and passes its headers to ExportMessage. Both functions
 * use kHostTextChannel, so it must be free when they are called.
 */
#include "fido/host_message_file.h"

#include "fido/channels.h"
#include "fido/host_message_format.h"
#include "fido/message_export.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

constexpr auto kHeaderLength = static_cast<std::int64_t>(host_format::kRecordLength);

// Turns an offset from 0 into a channel position from 1, and leaves the channel just after the
// header, where the text begins.
HostMessageHeader ReadHeaderAt(toolkit::Files& files, std::int64_t offset) {
  files.Seek(kHostTextChannel, offset + 1);
  return HostMessageHeader::FromRecord(
      files.ReadBytes(kHostTextChannel, host_format::kRecordLength));
}

}  // namespace

std::vector<std::int64_t> HostMessageOffsets(toolkit::Files& files, const std::string& name) {
  files.OpenFile(name, "BINARY", "READ", kHostTextChannel, 0);
  const std::int64_t length = files.Length(kHostTextChannel);
  std::vector<std::int64_t> offsets;
  // An empty file gives no offsets and no error. For a header length H and texts of 10 and 0
  // bytes, the offsets are 0 and H + 10.
  for (std::int64_t start = 0; start < length;) {
    const std::int64_t left = length - start;
    if (left < kHeaderLength) {
      // Closed by hand before the throw, since nothing here closes the channel when the exception
      // leaves the function.
      files.Close(kHostTextChannel);
      throw toolkit::FileError(name + ": " + std::to_string(left) +
                               " bytes, too short to hold a host message header of " +
                               std::to_string(kHeaderLength) + " bytes, at offset " +
                               std::to_string(start));
    }
    const std::int64_t text_length = ReadHeaderAt(files, start).TextLength();
    const std::int64_t after = left - kHeaderLength;
    // A negative length could move `start` backwards, and one that is too long would carry it past
    // the end. With both refused, each step moves forward by at least one header and the walk ends
    // exactly at the file's length.
    if (text_length < 0 || text_length > after) {
      files.Close(kHostTextChannel);
      throw toolkit::FileError(name + ": the header's text length " + std::to_string(text_length) +
                               " does not fit the " + std::to_string(after) +
                               " bytes after the header at offset " + std::to_string(start));
    }
    offsets.push_back(start);
    start += kHeaderLength + text_length;
  }
  files.Close(kHostTextChannel);
  return offsets;
}

std::vector<std::string> ExportHostMessageFiles(Gateway& gateway,
                                                const std::vector<std::string>& names) {
  toolkit::Files& files = gateway.session.files;
  std::vector<std::vector<std::int64_t>> offsets;
  for (const std::string& name : names) offsets.push_back(HostMessageOffsets(files, name));
  std::vector<std::string> written;
  try {
    for (std::size_t i = 0; i < names.size(); ++i) {
      files.OpenFile(names[i], "BINARY", "READ", kHostTextChannel, 0);
      // These offsets come from the first pass, so the files must not change between the two.
      for (std::int64_t start : offsets[i]) {
        HostMessageHeader header = ReadHeaderAt(files, start);
        StoredMessageHeader stored;
        // A name enters the list only after ExportMessage has returned, so the clean-up below
        // deletes finished messages only.
        written.push_back(ExportMessage(gateway, header, stored));
      }
      files.Close(kHostTextChannel);
    }
    // One sync for the run: every message and its name are on the disk before the run says
    // they were exported (a cron job then removes the host files).
    if (!written.empty()) {
      std::filesystem::path folder = files.HostPath(written.front(), "sync").parent_path();
      if (std::error_code error = files.FileSystem().SyncFileSystem(folder)) {
        throw toolkit::FileError::Refused("sync", written.front(), folder.string(),
                                          error.message());
      }
    }
  } catch (const toolkit::FileError&) {
    // All or nothing: a second run after the failure then exports no message twice.
    files.Close(kHostTextChannel);
    for (const std::string& message : written) {
      // Each deletion has its own try, so one that fails does not keep the rest from being
      // removed.
      try {
        files.Delete(message);
      } catch (const toolkit::FileError&) {
        // The failure being reported comes first; a message left is whole.
      }
    }
    // Rethrows the error that stopped the run, not one from a failed deletion.
    throw;
  }
  return written;
}

}  // namespace fido
