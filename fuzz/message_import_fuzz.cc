// ImportMessageBody and MeasureImportedBody on a stored message of any bytes, with the text
// length taken as kova-fido takes it (up to the closing NUL) and as the whole rest of the
// file. The measure must match what the import writes, and every line written is at most 80
// characters and ends with CR LF.
#include <cstdint>

#include "fido/address_completion.h"
#include "fido/fido_test_board.h"
#include "fido/message_import.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"

namespace {

constexpr std::int64_t kTextStart = 191;

void CheckLines(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\r\n", start);
    fuzzing::Require(end != std::string_view::npos);
    std::string_view line = body.substr(start, end - start);
    fuzzing::Require(line.size() <= 80);
    fuzzing::Require(line.find('\r') == std::string_view::npos);
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzzing::AsText(data, size);
  std::int32_t whole = static_cast<std::int32_t>(size) - 190;
  std::size_t nul = size > 190 ? bytes.find('\0', 190) : std::string_view::npos;
  std::int32_t before_nul =
      nul == std::string_view::npos ? whole : static_cast<std::int32_t>(nul - 190);
  for (std::int32_t text_length : {before_nul, whole}) {
    fido::test_board::FidoBoard board;
    testing_support::WriteFile(board.Out("1.MSG"), bytes);
    toolkit::Files& files = board.files();
    fido::HostMessageHeader header;
    fuzzing::RunAllowingToolkitErrors([&] {
      using toolkit::FileAccess;
      using toolkit::FileMode;
      toolkit::BoardFile stored =
          files.OpenFile("C:\\KOVA\\OUT\\1.MSG", FileMode::kBinary, FileAccess::kRead, 2);
      std::int32_t measured = fido::MeasureImportedBody(stored, kTextStart, text_length);
      fuzzing::Require(measured >= 0);
      header.SetTextLength(measured);
      toolkit::BoardFile mail =
          files.OpenFile("C:\\KOVA\\OUT\\MAIL.DAT", FileMode::kBinary, FileAccess::kWrite, 1);
      fido::ImportMessageBody(header, stored, mail, kTextStart, text_length);
      mail.Close();
      stored.Close();
      std::string written = testing_support::ReadFile(board.Out("MAIL.DAT"));
      fuzzing::Require(written.size() == header.record.size() + std::size_t(measured));
      fuzzing::Require(written.compare(0, header.record.size(), header.record) == 0);
      CheckLines(std::string_view(written).substr(header.record.size()));
    });
  }
  return 0;
}
