// Client subscription files and the client lines of net.1: the first half of the input is
// net.1, the rest the subscription file of node 5.
#include "fuzz/fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzzing::AsText(data, size));
  std::size_t half = text.size() / 2;
  fuzzing::ResetBoard();
  fuzzing::Board()
      .NetFile(1, "node=3\r\nnetdir=C:\\KOVA\\NET\\ONE\r\nclient=5\r\n" + text.substr(0, half))
      .File("NET/ONE/y0000000.005", text.substr(half));
  fuzzing::RunQuorl();
  return 0;
}
