// PackStoredMessages onto a packet of any bytes with a stored message of any bytes: the input
// is cut into the packet and the .MSG. Packing is all or nothing: either the packet is refused
// (or the message) and left byte-identical, or the packet reads to its closing pair with one
// message more and everything it held before kept.
#include <cstdint>

#include "fido/fido_test_board.h"
#include "fido/packet_reader.h"
#include "fido/packing.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

namespace {

// The number of messages of the packet on disk, or -1 when it does not read to its end.
int MessagesIn(const std::filesystem::path& path) {
  std::error_code error;
  auto file = platform::RealFileSystem().Open(path, {}, error);
  if (!file) return -1;
  fido::PacketFault fault;
  std::optional<fido::PacketContents> contents = fido::ReadPacket(*file, fault);
  return contents ? static_cast<int>(contents->messages.size()) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fido::packet_format::kClosingPair;
  std::vector<std::string> parts = fuzzing::SplitParts(fuzzing::AsText(data, size), 2);
  const std::string& packet = parts[0];
  const std::string& message = parts[1];
  fido::test_board::FidoBoard board;
  board.gateway().Settings.systemid = "2:250/101";
  board.gateway().Settings.netdir = "C:\\KOVA\\OUT";
  testing_support::WriteFile(board.Out("OUT.PKT"), packet);
  testing_support::WriteFile(board.Out("1.MSG"), message);
  const int before = packet.empty() ? 0 : MessagesIn(board.Out("OUT.PKT"));
  bool packed = false;
  fuzzing::RunAllowingToolkitErrors([&] {
    fido::PackOptions options;
    options.attach_list = "C:\\KOVA\\OUT\\ATTACH.LST";
    fido::PackStoredMessages(board.gateway(), "C:\\KOVA\\OUT\\OUT.PKT", {"C:\\KOVA\\OUT\\1.MSG"},
                             options);
    packed = true;
  });
  std::string after = testing_support::ReadFile(board.Out("OUT.PKT"));
  fuzzing::Require(!std::filesystem::exists(board.Out("OUT.PKT.tmp")));
  if (!packed) {
    fuzzing::Require(after == packet);
    return 0;
  }
  fuzzing::Require(before >= 0);
  fuzzing::Require(MessagesIn(board.Out("OUT.PKT")) == before + 1);
  if (!packet.empty()) {
    std::size_t kept = packet.size() - kClosingPair.size();
    fuzzing::Require(after.compare(0, kept, packet, 0, kept) == 0);
  }
  fuzzing::Require(testing_support::ReadFile(board.Out("1.MSG")) == message);
  return 0;
}
