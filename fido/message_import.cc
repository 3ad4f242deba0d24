/*
 * Turns a stored message into a host message and appends it to a host file. ImportStoredMessage
 * reads the header, finds where the text ends, picks the message base from the first lines and
 * fills in a host header. The text is converted twice by the same routine: once to count the
 * bytes, because the length stands in the header ahead of the text, and once to write them. Both
 * passes share one open handle and seek to the start of the text themselves. The result goes into
 * a copy that replaces the host file as the last step.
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

// A line that reaches 80 characters is broken at its last blank, which is dropped. With that blank
// at index 75, 75 characters go out and the 4 behind it begin the next line. Without a blank all
// 80 go out.
constexpr std::size_t kLineWidth = 80;
// 141 is CR (13) with the high bit set. The cast keeps the comparison with a plain char true where
// char is signed.
constexpr char kSoftLineEnd = static_cast<char>(141);

bool IsDroppedLine(std::string_view line) {
  return line.starts_with(kControlLineStart) || line.starts_with(kAreaLine) ||
         line.starts_with(kSeenByLine);
}

// Reads the text from `stored` and hands every converted line, without its CR LF, to `emit`.
// The text is never held whole: one block and one line at a time.
template <typename Emit>
void ConvertBody(toolkit::BoardFile& stored, std::int64_t position, std::int32_t text_length,
                 Emit emit) {
  stored.Seek(position);
  // Lives outside the block loop, so a line that straddles two blocks is joined.
  std::string line;
  std::int64_t length = std::max<std::int32_t>(text_length, 0);
  std::int64_t done = 0;
  while (done < length) {
    std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, length - done));
    std::string block = stored.ReadBytes(size);
    done += std::int64_t(size);
    for (char byte : block) {
      // Two line ends in a row emit an empty line, so blank lines survive. LF is skipped below,
      // which makes CR LF count as one end.
      if (byte == '\r' || byte == kSoftLineEnd) {
        if (!IsDroppedLine(line)) emit(line);
        line.clear();
      } else if (byte != '\n') {
        line.push_back(byte);
        if (line.size() == kLineWidth) {
          std::size_t blank = line.rfind(' ');
          if (blank == std::string::npos) {
            emit(line);
            line.clear();
          } else {
            // The view points into the line, so `emit` must be done with it before the erase.
            emit(std::string_view(line).substr(0, blank));
            line.erase(0, blank + 1);
          }
        }
      }
    }
  }
  if (!line.empty()) emit(line);
}

// The length of the stored message's text: the bytes before its closing NUL, read in blocks.
std::int32_t TextBeforeNulLength(toolkit::BoardFile& stored) {
  std::int64_t length = stored.Length() - std::int64_t(stored_format::kHeaderLength);
  std::int64_t counted = 0;
  // Places in a file count from 1, so the text starts one past the header length.
  stored.Seek(std::int64_t(stored_format::kHeaderLength) + 1);
  while (counted < length) {
    auto size = static_cast<std::size_t>(std::min<std::int64_t>(kTextBlock, length - counted));
    std::string block = stored.ReadBytes(size);
    std::size_t nul = block.find('\0');
    if (nul != std::string::npos) return static_cast<std::int32_t>(counted + std::int64_t(nul));
    counted += std::int64_t(size);
  }
  // Reached when no NUL was found: the whole rest of the file is text. The cap comes before the
  // narrowing, so a huge file can't turn negative.
  return static_cast<std::int32_t>(std::min<std::int64_t>(counted, INT32_MAX));
}

// "EMAIL", or the base of the area that the first line after the control lines names.
std::string BaseNameOf(const Gateway& gateway, const std::string& head, const std::string& name) {
  std::size_t start = 0;
  while (start < head.size() && head[start] == kControlLineStart) {
    std::size_t end = head.find(kLineEnd, start);
    // A control line that doesn't end within `head` leaves nothing to look at behind it, and the
    // message counts as netmail.
    if (end == std::string::npos) return std::string(kEmailBase);
    start = end + 1;
  }
  if (head.compare(start, kAreaLine.size(), kAreaLine) != 0) return std::string(kEmailBase);
  // Only the message's tag is put in upper case; the table's tags must already be so to match.
  std::string tag = toolkit::UpperCase(toolkit::Trim(
      toolkit::TextBefore(std::string_view(head).substr(start + kAreaLine.size()), "\r")));
  for (std::size_t i = 1; i < gateway.AreaTable.size(); ++i) {
    if (toolkit::TrimRight(gateway.AreaTable[i].AreaTag) == tag) {
      return toolkit::TrimRight(gateway.AreaTable[i].BaseName);
    }
  }
  const std::string network = toolkit::IntToText(gateway.session.host.NetworkId);
  // Thrown before the host file is copied, so a message for an unknown area changes nothing.
  throw toolkit::FileError(name + ": area " + tag + " is not an area of network " + network +
                           " (dbnetcfg." + network + ")");
}

std::string NameField(std::string_view field) { return toolkit::TrimRight(TextBeforeNul(field)); }

}  // namespace

// The header goes out as it is, so its text length must already be the one MeasureImportedBody
// gave for the same position and length.
void ImportMessageBody(const HostMessageHeader& header, toolkit::BoardFile& stored,
                       toolkit::BoardFile& output, std::int64_t position,
                       std::int32_t text_length) {
  output.Seek(output.Length() + 1);
  output.WriteBytes(header.record);
  std::string out;
  ConvertBody(stored, position, text_length, [&](std::string_view line) {
    out.assign(line);
    out += "\r\n";
    output.WriteBytes(out);
  });
}

// A dry run of the conversion, counting 2 for each CR LF: lines of 10 and 0 characters give 14.
std::int32_t MeasureImportedBody(toolkit::BoardFile& stored, std::int64_t position,
                                 std::int32_t text_length) {
  std::int64_t total = 0;
  ConvertBody(stored, position, text_length,
              [&](std::string_view line) { total += std::int64_t(line.size()) + 2; });
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

void ImportStoredMessage(Gateway& gateway, const std::string& message,
                         const std::string& host_file) {
  using toolkit::FileAccess;
  using toolkit::FileMode;
  toolkit::Files& files = gateway.session.files;
  toolkit::BoardFile in =
      files.OpenFile(message, FileMode::kBinary, FileAccess::kRead, kStoredMessageNumber);
  StoredMessageHeader stored =
      StoredMessageHeader::FromRecord(in.ReadBytes(stored_format::kHeaderLength));
  std::int32_t length = TextBeforeNulLength(in);
  constexpr std::int64_t kTextStart = std::int64_t(stored_format::kHeaderLength) + 1;
  in.Seek(kTextStart);
  // One block at most is looked at, so an area line further down isn't seen.
  std::string head = in.ReadBytes(
      static_cast<std::size_t>(std::min<std::int32_t>(length, std::int32_t(kTextBlock))));

  HostMessageHeader header;
  header.SetFromUser(NameField(stored.FromUser));
  header.SetToUser(NameField(stored.ToUser));
  header.SetSubject(NameField(stored.Subject));
  header.SetBaseName(BaseNameOf(gateway, head, message));
  header.SetReadCount(0);
  header.SetTextLength(MeasureImportedBody(in, kTextStart, length));

  // The host file is replaced whole by a copy with the message appended: a failure or a full
  // disk leaves it as it was, never with half a message at its end. Each handle closes itself
  // on the way out, before the copy is removed.
  const std::filesystem::path host = files.HostPath(host_file, "open");
  ReplacingCopy copy(files.Host(), host, host_file);
  {
    toolkit::BoardFile old = files.OpenFile(host.string(), FileMode::kBinary, FileAccess::kRead,
                                            files.LowestFreeChannel());
    BoardFileView view(old);
    copy.CopyFrom(view, old.Length(), host_file);
  }
  // Opened for writing with the copied messages in it; the new one is appended behind its current
  // length.
  toolkit::BoardFile out = files.OpenFile(copy.path().string(), FileMode::kBinary,
                                          FileAccess::kWrite, files.LowestFreeChannel());
  ImportMessageBody(header, in, out, kTextStart, length);
  // Close, then sync, then rename: the host file's name passes to the copy once its bytes are out,
  // and an error in an earlier step leaves the old file in place.
  out.Close();
  copy.Sync();
  copy.RenameOver();
}

}  // namespace fido
