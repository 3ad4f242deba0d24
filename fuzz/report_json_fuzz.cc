// The previous run's quorl.json, which anyone may have put in the network's folder: read as a
// report, and walked whole by the reader underneath.
#include "fuzz/fuzz_board.h"
#include "report/report_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  try {
    report::ReadReportJson(text);
  } catch (const report::JsonError&) {
  }
  try {
    report::JsonReader reader(text);
    reader.Skip();
    reader.End();
  } catch (const report::JsonError&) {
  }
  return 0;
}
