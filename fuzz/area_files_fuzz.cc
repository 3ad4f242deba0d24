// The board's areas: database.cfg records and the areas' network files, from the input.
#include "fuzz/fuzz_board.h"
#include "hostcfg/database_cfg_format.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kRecord = hostcfg::database_cfg::kRecordLength;
  std::string text(fuzzing::AsText(data, size));
  // About half the input becomes whole records after the first, the rest the network file.
  std::size_t cut = text.size() < kRecord ? text.size() : kRecord * (text.size() / (2 * kRecord));
  std::string first(kRecord, ' ');
  toolkit::WriteField(first, hostcfg::database_cfg::kBaseNameOffset,
                      hostcfg::database_cfg::kBaseNameWidth, "TEN");
  fuzzing::ResetBoard();
  fuzzing::Board()
      .File("database.cfg", first + text.substr(0, cut))
      .File("AREAS/TEN.NET", text.substr(cut));
  fuzzing::RunQuorl();
  return 0;
}
