// What differs between the three drivers a line's port can have: the built-in UART driver, a
// FOSSIL driver, and the extended serial services for ports 9 and above. The port layer
// (line/port.h) does the rest the same way for all three.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/machine.h"

namespace line {

struct Port;

class PortDriver {
 public:
  virtual ~PortDriver() = default;
  // The PortDriverType value it serves.
  virtual std::int16_t type() const = 0;
  // Takes the port into service; `irq` and `flow` come from the line's channel record.
  virtual void Open(Port& port, int irq, int flow) = 0;
  virtual void Close(Port& port) = 0;
  virtual bool CharWaiting(Port& port) = 0;
  virtual int ReadChar(Port& port) = 0;
  // False when the caller took nothing for the transmit wait limit and the rest was dropped.
  virtual bool SendText(Port& port, std::string_view text) = 0;
  virtual void SetDtr(Port& port, bool raise) = 0;
  virtual bool Carrier(Port& port) = 0;
  // A speed above 0; one the divisor latch cannot hold changes nothing.
  virtual void SetSpeed(Port& port, std::int32_t speed) = 0;
};

std::unique_ptr<PortDriver> MakeBuiltInPortDriver();
std::unique_ptr<PortDriver> MakeFossilPortDriver();
std::unique_ptr<PortDriver> MakeExtendedPortDriver();
// The driver of a PortDriverType value; the built-in one for any value it does not know.
std::unique_ptr<PortDriver> MakePortDriver(std::int16_t type);

// An interrupt 0x14 request with the port in DX.
pc::Registers SerialRequest(pc::Machine& machine, std::uint8_t function,
                                      int port_in_dx, pc::Registers registers = {});
// The UART's divisor latch at the port's base: set for a speed, read as a speed.
void SetDivisorLatchSpeed(Port& port, std::int32_t speed);

}  // namespace line
