// ExportMessage on a host message of any bytes: the 582-byte header record (names, the
// destination address, subject, attached file, base name and text length as the board wrote
// them), then the text. The gateway carries one echo area on base GENERAL.
#include <cstdint>

#include "fido/fido_test_board.h"
#include "fido/message_export.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzzing::AsText(data, size);
  fido::test_board::FidoBoard board;
  fido::Gateway& gateway = board.gateway();
  gateway.Settings.systemid = "2:250/7";
  gateway.Settings.netdir = "C:\\KOVA\\OUT\\";
  fido::AreaEntry chat;
  chat.AreaTag = fido::test_board::FidoBoard::Field("FIDO_CHAT") + std::string(40, ' ');
  chat.BaseName = "GENERAL ";
  gateway.AreaTable.push_back(chat);
  testing_support::WriteFile(board.Area("GENERAL.NET"), "2=1 2:250/1 2:250/2.5 1:23/45\r\n");
  fido::HostMessageHeader host =
      fido::HostMessageHeader::FromRecord(bytes.substr(0, fido::host_format::kRecordLength));
  std::string_view text = size > fido::host_format::kRecordLength
                              ? bytes.substr(fido::host_format::kRecordLength)
                              : std::string_view();
  testing_support::WriteFile(board.Out("host.txt"), text);
  fido::StoredMessageHeader written;
  fuzzing::RunAllowingToolkitErrors([&] {
    toolkit::BoardFile host_text = board.files().OpenFile(
        "C:\\KOVA\\OUT\\host.txt", toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, 1);
    std::string name = fido::ExportMessage(gateway, host_text, host, written);
    std::string message = testing_support::ReadFile(board.files().HostPath(name, "read"));
    fuzzing::Require(message.size() >= 190 && message.back() == '\0');
    // The text is copied, never padded out: the message holds at most the text and its own
    // header, control lines and trailer.
    fuzzing::Require(message.size() <= text.size() + 4096);
  });
  return 0;
}
