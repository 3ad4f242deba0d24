// Joins the caller console output to the port layer: text for the caller goes out through
// the line's port, the carrier watch is the port's, and the port logs, waits and shows its
// notices through the line toolkit.
#pragma once

#include <string_view>

#include "line/line.h"
#include "line/port.h"

namespace line {

class CallerOnPort : public CallerLink {
 public:
  explicit CallerOnPort(Port& port) : port_(port) {}
  bool LocalMode() const override { return port_.LocalMode != 0; }
  bool CheckCarrier() override;
  void SendText(std::string_view bytes) override;

 private:
  Port& port_;
};

// The port's board log, waits and local screen, through the line toolkit. The line must
// outlive the port.
PortHooks PortHooksFor(Line& line);

// What OpenPort needs from the set-up.
PortSetup PortSetupFor(const Line& line);

}  // namespace line
