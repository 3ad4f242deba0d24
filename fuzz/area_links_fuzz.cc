// AreaLinks on an area's network file of any bytes: the first two bytes are the network
// number (16-bit, any sign), the rest is TEN.NET. The base is named as the area table keeps
// it, blank-padded to 8.
#include <cstdint>

#include "fido/fido_test_board.h"
#include "fido/gateway_tables.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view bytes = fuzzing::AsText(data, size);
  int network = toolkit::ReadInt16(bytes, 0);
  std::string_view file = bytes.substr(2);
  fido::test_board::FidoBoard board;
  testing_support::WriteFile(board.Area("TEN.NET"), file);
  fuzzing::RunAllowingToolkitErrors([&] {
    std::string links = fido::AreaLinks(board.gateway(), "TEN     ", network);
    // One line's words: no line ends, and nothing but what the file holds.
    fuzzing::Require(links.find_first_of("\r\n") == std::string::npos);
    fuzzing::Require(links.size() <= file.size());
    // The file is read, never changed.
    fuzzing::Require(testing_support::ReadFile(board.Area("TEN.NET")) == file);
  });
  return 0;
}
