// UnpackInbound with a received packet of any bytes: either the packet reads to its closing
// pair, and then it is gone and netdir holds one stored message per packed message, each
// ending with its text's NUL; or it does not, and then it stands renamed to .bad, byte for
// byte, and netdir is untouched.
#include <cstdint>
#include <filesystem>

#include "fido/fido_test_board.h"
#include "fido/packet_reader.h"
#include "fido/unpack.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string packet(fuzzing::AsText(data, size));
  fido::test_board::FidoBoard board;
  board.gateway().Settings.netdir = "C:\\KOVA\\OUT";
  std::filesystem::path inbound = board.Main() / "IN";
  testing_support::WriteFile(inbound / "00000001.pkt", packet);

  std::error_code error;
  auto file = board.files().FileSystem().Open(inbound / "00000001.pkt", {}, error);
  fido::PacketFault fault;
  std::optional<fido::PacketContents> contents = fido::ReadPacket(*file, fault);
  file.reset();

  std::string refusal;
  std::optional<fido::UnpackReport> report;
  fuzzing::RunAllowingToolkitErrors(
      [&] { report = fido::UnpackInbound(board.gateway(), inbound, refusal); });
  fuzzing::Require(report.has_value());
  std::size_t stored = 0;
  for (const auto& entry : std::filesystem::directory_iterator(board.Main() / "OUT")) {
    fuzzing::Require(testing_support::ReadFile(entry.path()).back() == '\0');
    ++stored;
  }
  if (contents) {
    fuzzing::Require(report->bad.empty());
    fuzzing::Require(stored == contents->messages.size());
    fuzzing::Require(report->written.size() == stored);
    fuzzing::Require(std::filesystem::is_empty(inbound));
  } else {
    fuzzing::Require(report->bad.size() == 1 && stored == 0);
    fuzzing::Require(testing_support::ReadFile(inbound / "00000001.bad") == packet);
  }
  return 0;
}
