#include "line/caller_on_port.h"

#include "line/line_clock.h"
#include "line/logs.h"

namespace line {

bool CallerOnPort::CheckCarrier() {
  // The qualifier reaches the port layer's function, not this member; the flag is current only
  // after that call.
  line::CheckCarrier(port_);
  return port_.CarrierPresent != 0;
}

void CallerOnPort::SendText(std::string_view bytes) { line::SendText(port_, bytes); }

PortHooks PortHooksFor(Line& line) {
  PortHooks hooks;
  hooks.write_bbs_log = [&line](std::string_view text) { WriteBbsLog(line, text); };
  hooks.wait_seconds = [&line](int seconds) { WaitSeconds(line, seconds); };
  hooks.show_local = [&line](std::string_view bytes) {
    // Writing to an unopened console throws, so an early notice is dropped.
    if (line.console.IsOpen()) line.console.Write(bytes);
  };
  return hooks;
}

PortSetup PortSetupFor(const Line& line) {
  PortSetup setup;
  setup.NodeNumber = line.NodeNumber;
  setup.PortDriverType = line.board.PortDriverType;
  setup.OffHookFlag = OffHookFlag(line.board);
  setup.control_directory = line.board.directories.control;
  return setup;
}

}  // namespace line
