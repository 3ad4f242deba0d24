#include "fido/message_import.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "fido/address_completion.h"

namespace fido {
namespace {

constexpr std::size_t kBlock = 1024;
constexpr std::size_t kLineWidth = 80;
constexpr char kSoftLineEnd = static_cast<char>(141);

bool IsDroppedLine(std::string_view line) {
  return line.starts_with('\x01') || line.starts_with("AREA:") || line.starts_with("SEEN-BY");
}

// Reads the text from channel 2 and hands every converted line, without its CR LF, to
// `emit`. The text is never held whole: one block and one line at a time.
template <typename Emit>
void ConvertBody(toolkit::Files& files, std::int64_t position, std::int32_t text_length,
                 Emit emit) {
  const int channel = kStoredMessageChannel;
  files.Seek(channel, position);
  std::string line;
  std::int64_t length = std::max<std::int32_t>(text_length, 0);
  std::int64_t done = 0;
  while (done < length) {
    std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, length - done));
    std::string block = files.ReadBytes(channel, size);
    done += std::int64_t(size);
    for (char byte : block) {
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
            emit(std::string_view(line).substr(0, blank));
            line.erase(0, blank + 1);
          }
        }
      }
    }
  }
  if (!line.empty()) emit(line);
}

}  // namespace

void ImportMessageBody(Gateway& gateway, const HostMessageHeader& header, int output_channel,
                       std::int64_t position, std::int32_t text_length) {
  toolkit::Files& files = gateway.session.files;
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
  std::int64_t total = 0;
  ConvertBody(gateway.session.files, position, text_length,
              [&](std::string_view line) { total += std::int64_t(line.size()) + 2; });
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

}  // namespace fido
