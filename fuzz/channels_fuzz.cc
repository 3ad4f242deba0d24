// The port layer on a channels.cfg of any bytes: the first byte picks the line (1 to 4) and
// the port driver of main.cfg (built-in, FOSSIL or extended), the rest is channels.cfg. Every
// port's wire is a loopback. The port is opened from the line's record, used as a line
// program uses it (text out and back, the locked speed, the carrier, the input emptied) and
// closed.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "line/port.h"
#include "pc/pc_test_support.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes = fuzzing::AsText(data, size);
  const auto choice = std::uint8_t(bytes[0]);
  pc::TestPc pc;
  // channels.cfg is named relative to the line's current directory, the board's main one.
  testing_support::ScopedCurrentDirectory here(pc.directory.path());
  testing_support::WriteFile(pc.directory.path() / "CHANNELS.CFG", bytes.substr(1));
  // Each clock reading is a second later, so the five seconds of PurgeInput pass.
  platform::FixedClock clock({1993, 2, 4, 13, 45, 10, 0}, 1);
  toolkit::Files files(pc.file_system, pc.paths, clock, "LINE");
  line::PortHooks hooks;
  hooks.wait_seconds = [](int) {};
  hooks.show_local = [](std::string_view) {};
  hooks.write_bbs_log = [](std::string_view) {};
  hooks.environment = [](const std::string&) -> std::optional<std::string> { return "loopback"; };
  line::Port port(pc.machine, files, clock, hooks);
  line::PortSetup setup;
  setup.NodeNumber = static_cast<std::int16_t>(1 + choice % 4);
  setup.PortDriverType = static_cast<std::int16_t>(choice / 4 % 3);
  fuzzing::RunAllowingToolkitErrors([&] {
    line::OpenPort(port, setup);
    line::SetDtr(port, 1);
    line::SendText(port, "ATZ\r");
    for (int i = 0; i < 8 && line::CharWaiting(port) != 0; ++i) line::ReadChar(port);
    line::SetPortSpeed(
        port, toolkit::ReadInt32(port.ChannelRecord, hostcfg::channels_cfg::kLockedSpeedOffset));
    line::ReadPortSpeed(port);
    line::CheckCarrier(port);
    line::PurgeInput(port);
    line::ClosePort(port);
  });
  return 0;
}
