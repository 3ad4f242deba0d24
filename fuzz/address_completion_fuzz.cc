// FillAddressesFromKludges on a stored message of any bytes: the 190-byte header, then the
// text with its control lines and Origin line. The message is completed with its own text
// length and again with one that reaches past the end of the file.
#include <cstdint>

#include "fido/address_completion.h"
#include "fido/channels.h"
#include "fido/fido_test_board.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzzing::AsText(data, size);
  fido::test_board::FidoBoard board;
  board.gateway().AliasTable.push_back({2, 250, 7, 0});
  board.gateway().AliasTable.push_back({1, 23, 45, 1});
  testing_support::WriteFile(board.Out("1.MSG"), bytes);
  toolkit::Files& files = board.files();
  const auto own_length = static_cast<std::int32_t>(size) - 190;
  for (std::int32_t text_length : {own_length, own_length + 1500}) {
    fuzzing::RunAllowingToolkitErrors([&] {
      toolkit::BoardFile message =
          files.OpenFile("C:\\KOVA\\OUT\\1.MSG", toolkit::FileMode::kBinary,
                         toolkit::FileAccess::kRead, fido::kStoredMessageNumber);
      fido::StoredMessageHeader header =
          fido::StoredMessageHeader::FromRecord(bytes.substr(0, 190));
      message.Seek(191);
      fido::FillAddressesFromKludges(board.gateway(), message, header, text_length);
      // The message is back at the first byte of the text.
      fuzzing::Require(message.Position() == 191);
    });
  }
  // Nothing is written to the message.
  fuzzing::Require(testing_support::ReadFile(board.Out("1.MSG")) == bytes);
  return 0;
}
