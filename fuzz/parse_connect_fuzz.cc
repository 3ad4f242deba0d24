// ParseConnect on any modem result: the first four bytes are the line's locked speed in its
// channels.cfg record, the rest is the result text.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "line/port.h"
#include "pc/pc_test_support.h"
#include "toolkit/text.h"

namespace {

struct PortPlace {
  pc::TestPc pc;
  platform::FixedClock clock;
  toolkit::Files files{pc.file_system, pc.paths, clock, "LINE"};
  line::Port port{pc.machine, files, clock};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* place = new PortPlace();  // one machine for the whole fuzzing process
  if (size < 4) return 0;
  std::string_view bytes = fuzzing::AsText(data, size);
  std::int32_t locked = toolkit::ReadInt32(bytes, 0);
  std::string_view result = bytes.substr(4);
  toolkit::WriteInt32(place->port.ChannelRecord, hostcfg::channels_cfg::kLockedSpeedOffset, locked);
  std::string speed_text = "unset";
  std::int32_t speed = -7;
  line::ParseConnect(place->port, result, speed_text, speed);
  if (!result.starts_with("CONNECT")) {
    fuzzing::Require(speed_text == "ERROR" && speed == -7);
  } else if (result == "CONNECT") {
    fuzzing::Require(speed_text == "300" && speed == 300);
  } else {
    // The text after "CONNECT" and one character, as the modem put it.
    fuzzing::Require(speed_text == toolkit::MidPart(result, 9));
  }
  return 0;
}
