// The number reader and what stores its values: any bytes read as a number, rounded into
// both field widths and printed in a picture.
#include <cmath>
#include <cstdlib>

#include "fuzz/fuzz_board.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);
  double value = toolkit::NumberFromText(text);
  toolkit::ToInteger(value);
  toolkit::ToLong(value);
  std::string picture = toolkit::NumberPicture(value, 3);
  if (picture.size() < 3) std::abort();
  // The parts around the first "=" are what every key=value reader takes.
  toolkit::NumberFromText(toolkit::TextBefore(text, "="));
  toolkit::NumberFromText(toolkit::TextAfter(text, "="));
  return 0;
}
