// The board's areas: database.cfg records and the areas' network files, from the input.
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzzing::AsText(data, size));
  std::size_t cut = text.size() < 131 ? text.size() : 131 * (text.size() / 262);
  fuzzing::ResetBoard();
  fuzzing::Board()
      .File("database.cfg", "TEN" + std::string(128, ' ') + text.substr(0, cut))
      .File("AREAS/TEN.NET", text.substr(cut));
  fuzzing::RunQuorl();
  return 0;
}
