/*
 * Appends one stored message to a host message file, as a header record followed by converted
 * text. One converter hands out finished lines and runs twice: first to add up their lengths,
 * because the header with the text length goes out ahead of the text, then to write them. Both
 * passes read kStoredMessageChannel, which must be open, and seek for themselves. The base name is
 * settled from the first block of the text before the host file's copy is begun.
 */
#include "fido/message_import.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "fido/address_completion.h"
#include "fido/channels.h"
#include "fido/file_copy.h"
#include "fido/kludges.h"
#include "fido/stored_message_format.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace fido {
namespace {

constexpr std::size_t kLineWidth = 80;
constexpr char kSoftLineEnd = static_cast<char>(141);

// Case matters and only the start of the line counts, so "area:chat" is kept. An empty line
// matches nothing and stays as a blank line.
bool IsDroppedLine(std::string_view line) {
  return line.starts_with(kControlLineStart) || line.starts_with(kAreaLine) ||
         line.starts_with(kSeenByLine);
}

// Reads the text from channel 2 and hands every converted line, without its CR LF, to
// `emit`. The text is never held whole: one block and one line at a time.
template <typename Emit>
void ConvertBody(toolkit::Files& files, std::int64_t position, std::int32_t text_length,
                 Emit emit) {
  const int channel = kStoredMessageChannel;
  files.Seek(channel, position);
  // Outlives the block loop, so a line that straddles two blocks is joined before it is tested or
  // emitted.
  std::string line;
  std::int64_t length = std::max<std::int32_t>(text_length, 0);
  std::int64_t done = 0;
  while (done < length) {
    std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, length - done));
    std::string block = files.ReadBytes(channel, size);
    done += std::int64_t(size);
    for (char byte : block) {
      if (byte == '\r' || byte == kSoftLineEnd) {
        // A line is tested only here, at its own end. Pieces cut at the width and a last line
        // without an end go to `emit` untested.
        if (!IsDroppedLine(line)) emit(line);
        line.clear();
      } else if (byte != '\n') {
        // LF is skipped wherever it stands, so CR LF and LF CR each end one line, not two.
        line.push_back(byte);
        if (line.size() == kLineWidth) {
          // 70 letters, a blank and 9 letters make 80: the 70 are emitted, the blank is dropped
          // and the 9 begin the next line. Without a blank all 80 go out, and a CR right after
          // them ends an empty line.
          std::size_t blank = line.rfind(' ');
          if (blank == std::string::npos) {
            emit(line);
            line.clear();
          } else {
            emit(std::string_view(line).substr(0, blank));
            line.erase(0, blank + 1);
          }
        }
      }
    }
  }
  if (!line.empty()) emit(line);
}

// The length of the stored message's text on kStoredMessageChannel: the bytes before its
// closing NUL, read in blocks.
std::int32_t TextBeforeNulLength(toolkit::Files& files) {
  const int channel = kStoredMessageChannel;
  // A file shorter than the header gives a negative length, which skips the loop and returns 0. A
  // text without a NUL runs to the end of the file.
  std::int64_t length = files.Length(channel) - std::int64_t(stored_format::kHeaderLength);
  std::int64_t counted = 0;
  files.Seek(channel, std::int64_t(stored_format::kHeaderLength) + 1);
  while (counted < length) {
    auto size = static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, length - counted));
    std::string block = files.ReadBytes(channel, size);
    std::size_t nul = block.find('\0');
    if (nul != std::string::npos) return static_cast<std::int32_t>(counted + std::int64_t(nul));
    counted += std::int64_t(size);
  }
  return static_cast<std::int32_t>(std::min<std::int64_t>(counted, INT32_MAX));
}

// "EMAIL", or the base of the area that the first line after the control lines names.
std::string BaseNameOf(const Gateway& gateway, const std::string& head, const std::string& name) {
  std::size_t start = 0;
  while (start < head.size() && head[start] == kControlLineStart) {
    std::size_t end = head.find(kLineEnd, start);
    // A control line whose end is not in `head` hides whatever follows it, so the message gets the
    // EMAIL base.
    if (end == std::string::npos) return std::string(kEmailBase);
    start = end + 1;
  }
  if (head.compare(start, kAreaLine.size(), kAreaLine) != 0) return std::string(kEmailBase);
  // The tag is upper-cased, but the table's is compared as stored: "AREA:chat" finds an entry
  // "CHAT", not one spelled "chat".
  std::string tag = toolkit::UpperCase(toolkit::Trim(
      toolkit::TextBefore(std::string_view(head).substr(start + kAreaLine.size()), "\r")));
  for (std::size_t i = 1; i < gateway.AreaTable.size(); ++i) {
    if (toolkit::TrimRight(gateway.AreaTable[i].AreaTag) == tag) {
      return toolkit::TrimRight(gateway.AreaTable[i].BaseName);
    }
  }
  const std::string network = toolkit::IntToText(gateway.session.host.NetworkId);
  throw toolkit::FileError(name + ": area " + tag + " is not an area of network " + network +
                           " (dbnetcfg." + network + ")");
}

std::string NameField(std::string_view field) { return toolkit::TrimRight(TextBeforeNul(field)); }

}  // namespace

void ImportMessageBody(Gateway& gateway, const HostMessageHeader& header, int output_channel,
                       std::int64_t position, std::int32_t text_length) {
  toolkit::Files& files = gateway.session.files;
  // Positions are 1-based, so the place to append is one past the length; an empty file gives 1.
  files.Seek(output_channel, files.Length(output_channel) + 1);
  files.WriteBytes(output_channel, header.record);
  ConvertBody(files, position, text_length, [&](std::string_view line) {
    std::string out(line);
    out += "\r\n";
    files.WriteBytes(output_channel, out);
  });
}

std::int32_t MeasureImportedBody(Gateway& gateway, std::int64_t position,
                                 std::int32_t text_length) {
  // Each line counts two more for its CR LF: "one\rtwo" measures 5 + 5 = 10 bytes. The sum is
  // 64-bit and capped on return.
  std::int64_t total = 0;
  ConvertBody(gateway.session.files, position, text_length,
              [&](std::string_view line) { total += std::int64_t(line.size()) + 2; });
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

void ImportStoredMessage(Gateway& gateway, const std::string& message,
                         const std::string& host_file) {
  toolkit::Files& files = gateway.session.files;
  const int in = kStoredMessageChannel;
  files.OpenFile(message, "BINARY", "READ", in, 0);
  StoredMessageHeader stored =
      StoredMessageHeader::FromRecord(files.ReadBytes(in, stored_format::kHeaderLength));
  std::int32_t length = TextBeforeNulLength(files);
  constexpr std::int64_t kTextStart = std::int64_t(stored_format::kHeaderLength) + 1;
  files.Seek(in, kTextStart);
  std::string head = files.ReadBytes(
      in, static_cast<std::size_t>(std::min<std::int32_t>(length, std::int32_t(kTextBlock))));

  HostMessageHeader header;
  header.SetFromUser(NameField(stored.FromUser));
  header.SetToUser(NameField(stored.ToUser));
  header.SetSubject(NameField(stored.Subject));
  header.SetBaseName(BaseNameOf(gateway, head, message));
  header.SetReadCount(0);
  header.SetTextLength(MeasureImportedBody(gateway, kTextStart, length));

  // The host file is replaced whole by a copy with the message appended: a failure or a full
  // disk leaves it as it was, never with half a message at its end.
  const std::filesystem::path host = files.HostPath(host_file, "open");
  ReplacingCopy copy(files.FileSystem(), host, host_file);
  // Chosen while `in` is open, so it is a different channel. It serves the old file first and the
  // copy afterwards.
  int out = files.LowestFreeChannel();
  try {
    files.OpenFile(host.string(), "BINARY", "READ", out, 0);
    ChannelFile old(files, out);
    copy.CopyFrom(old, files.Length(out), host_file);
    files.Close(out);
    files.OpenFile(copy.path().string(), "BINARY", "WRITE", out, 0);
    ImportMessageBody(gateway, header, out, kTextStart, length);
    files.Close(out);
  } catch (const toolkit::FileError&) {
    try {
      files.Close(out);
      files.Close(in);
    } catch (const toolkit::FileError&) {
      // The copy it wrote is removed.
    }
    throw;
  }
  // Synced before the rename, so the host file's name does not pass to a copy whose bytes have yet
  // to reach the disk.
  copy.Sync();
  copy.RenameOver();
  files.Close(in);
}

}  // namespace fido
