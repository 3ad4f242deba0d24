// The built-in driver: the toolkit's own interrupt-driven UART driver (line/serial_driver.h).
#include "line/port.h"
#include "line/port_driver.h"

namespace line {

namespace {

// Passes each call to the SerialDriver kept in the Port, so the object itself holds no state and
// can be made at any time. SendText hands the driver's result up unchanged, and the port layer
// logs the first false.
class BuiltInPortDriver : public PortDriver {
 public:
  std::int16_t type() const override { return kBuiltInDriver; }
  void Open(Port& port, int irq, int flow) override {
    InstallSerialDriver(port.driver, port.PortNumber, port.PortBase, irq, flow);
    SerialSetRts(port.driver, 2);
  }
  void Close(Port& port) override {
    // The check makes Close harmless on a port that was never installed or is closed already.
    if (port.driver.installed) RemoveSerialDriver(port.driver);
  }
  bool CharWaiting(Port& port) override { return SerialWaiting(port.driver) != 0; }
  int ReadChar(Port& port) override { return SerialReceive(port.driver); }
  bool SendText(Port& port, std::string_view text) override {
    return SerialSend(port.driver, text);
  }
  void SetDtr(Port& port, bool raise) override { SerialSetDtr(port.driver, raise ? 1 : 0); }
  bool Carrier(Port& port) override { return SerialCarrier(port.driver) != 0; }
  // The speed bypasses the serial driver and is written to the UART's divisor latch.
  void SetSpeed(Port& port, std::int32_t speed) override { SetDivisorLatchSpeed(port, speed); }
};

}  // namespace

std::unique_ptr<PortDriver> MakeBuiltInPortDriver() {
  return std::make_unique<BuiltInPortDriver>();
}

}  // namespace line
