// The host records: the input is cut into syspaths.cfg, main.cfg, net.0 and net.1, each of
// any length, and a whole run reads them.
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzzing::AsText(data, size));
  // Four parts split at the byte 0xFF 0xFE pair, so the fuzzer can size each on its own.
  std::string parts[4];
  std::size_t part = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (part < 3 && text.compare(i, 2, "\xff\xfe") == 0) {
      ++part;
      ++i;
      continue;
    }
    parts[part].push_back(text[i]);
  }
  fuzzing::ResetBoard();
  auto& board = fuzzing::Board();
  board.File("syspaths.cfg", parts[0].empty() ? std::string("C:\\KOVA") : parts[0])
      .File("main.cfg", parts[1])
      .File("NET/net.0", parts[2])
      .NetFile(1, parts[3]);
  fuzzing::RunQuorl();
  return 0;
}
