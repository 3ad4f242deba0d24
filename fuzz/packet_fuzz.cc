// AppendToPacket with a packet and a stored message of any bytes: the input is cut into the
// packet's bytes and the .MSG (header and text). What the packet held before the append point
// stays, the packed message follows with the names and the text up to its closing NUL, and
// the stored message is not changed.
#include <algorithm>
#include <cstdint>

#include "fido/channels.h"
#include "fido/fido_test_board.h"
#include "fido/packet.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fido::packet_format::kClosingPair;
  using fido::packet_format::kHeaderLength;
  std::vector<std::string> parts = fuzzing::SplitParts(fuzzing::AsText(data, size), 2);
  const std::string& packet = parts[0];
  const std::string& message = parts[1];
  fido::test_board::FidoBoard board;
  testing_support::WriteFile(board.Out("OUT.PKT"), packet);
  testing_support::WriteFile(board.Out("1.MSG"), message);
  toolkit::Files& files = board.files();
  fido::StoredMessageHeader header = fido::StoredMessageHeader::FromRecord(message);
  fuzzing::RunAllowingToolkitErrors([&] {
    using toolkit::FileAccess;
    using toolkit::FileMode;
    toolkit::BoardFile in = files.OpenFile("C:\\KOVA\\OUT\\1.MSG", FileMode::kBinary,
                                           FileAccess::kRead, fido::kStoredMessageNumber);
    in.Seek(191);
    toolkit::BoardFile out = files.OpenFile("C:\\KOVA\\OUT\\OUT.PKT", FileMode::kBinary,
                                            FileAccess::kReadWrite, fido::kPacketNumber);
    toolkit::BoardFile attach_list =
        files.OpenFile("C:\\KOVA\\OUT\\ATTACH.LST", FileMode::kAppend, FileAccess::kNotStated,
                       fido::kAttachListNumber);
    fido::AppendToPacket({in, out, &attach_list}, header);
  });
  std::string after = testing_support::ReadFile(board.Out("OUT.PKT"));
  bool over_pair = packet.size() >= kHeaderLength + 2 && packet.ends_with(kClosingPair);
  std::size_t kept = over_pair ? packet.size() - 2 : packet.size();
  fuzzing::Require(after.size() > kept + fido::packet_format::kPackedHeaderLength);
  fuzzing::Require(after.compare(0, kept, packet, 0, kept) == 0);
  fuzzing::Require(after.compare(kept, fido::packet_format::kPackedHeaderLength,
                                 fido::PackedMessageHeader(header)) == 0);
  // Four NUL-ended texts follow the packed header: to, from, subject and the text.
  std::string_view appended = std::string_view(after).substr(kept);
  fuzzing::Require(std::count(appended.begin() + 34, appended.end(), '\0') == 4);
  fuzzing::Require(appended.back() == '\0');
  fuzzing::Require(testing_support::ReadFile(board.Out("1.MSG")) == message);
  return 0;
}
