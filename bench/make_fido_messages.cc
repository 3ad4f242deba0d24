// Writes a host message file of COUNT netmails for the Fido bench: each a 582-byte host
// message header (base EMAIL, to a node of net 250) and a few lines of text.
//
//   make-fido-messages FILE COUNT
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostcfg/host_message_format.h"

namespace {

// The text is padded by a full width of spaces and then cut to the width, so exactly that many
// bytes are replaced and later fields keep their offsets. At width 8, EMAIL gains three spaces; a
// longer text loses its end.
void Field(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
  record.replace(offset, width, (text + std::string(width, ' ')).substr(0, width));
}

// Stores the value low byte first, whatever the machine's own byte order: 105 becomes 69 00 00 00
// in hex.
void Int32(std::string& record, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + std::size_t(i)] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-fido-messages FILE COUNT\n");
    return 2;
  }
  long count = std::atol(argv[2]);
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  for (long i = 1; i <= count; ++i) {
    std::string n = std::to_string(i);
    std::string text = "Message " + n + " of the bench.\r\n" +
                       "A line of ordinary length, as netmail has it, to fill the text.\r\n" +
                       "Regards,\r\nAnn\r\n";
    namespace hm = hostcfg::host_message;
    std::string record(hm::kRecordLength, ' ');
    Field(record, hm::kFromUserOffset, hm::kFromUserWidth, "Ann Sender");
    Field(record, hm::kToUserOffset, hm::kToUserWidth, "Bob Reader " + n);
    Field(record, hm::kDestAddressOffset, hm::kDestAddressWidth,
          "2:250/" + std::to_string(1 + i % 50));
    Field(record, hm::kSubjectOffset, hm::kSubjectWidth, "Bench message " + n);
    // The record starts out as spaces, and two of them would read as 8224 in a 16-bit count.
    record[hm::kReadCountOffset] = record[hm::kReadCountOffset + 1] = '\0';
    Field(record, hm::kBaseNameOffset, hm::kBaseNameWidth, "EMAIL");
    // Counts the text alone, without the header: 105 bytes for message 1.
    Int32(record, hm::kTextLengthOffset, static_cast<std::uint32_t>(text.size()));
    std::string message = record + text;
    if (std::fwrite(message.data(), 1, message.size(), out) != message.size()) {
      std::perror(argv[1]);
      return 1;
    }
  }
  // Buffered bytes may be written only at the close, so its failure fails the run too.
  return std::fclose(out) == 0 ? 0 : 1;
}
