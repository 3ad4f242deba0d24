// The subscription list: each line parsed, then a whole run on a list of these bytes.
#include "fuzz/fuzz_board.h"
#include "report/stages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  report::ParseListLine(text);
  fuzzing::ResetBoard();
  fuzzing::Board().Subslist(std::string(text));
  fuzzing::RunQuorl();
  return 0;
}
