// A FOSSIL driver: it receives; output, DTR, the carrier and the speed go straight to the UART.
#include "line/port.h"
#include "line/port_driver.h"
#include "toolkit/errors.h"

namespace line {

namespace fossil = pc::fossil;
using pc::Registers;

namespace {

// Open puts the UART in order, then hands reception to the FOSSIL driver. After that CharWaiting
// and ReadChar go through Request, while the sending side keeps using port.driver.
class FossilPortDriver : public PortDriver {
 public:
  std::int16_t type() const override { return kFossilDriver; }

  void Open(Port& port, int irq, int flow) override {
    // Leaves the UART with DTR, RTS and OUT2 on and its interrupt off for the FOSSIL driver.
    InstallSerialDriver(port.driver, port.PortNumber, port.PortBase, irq, flow);
    // Installing and removing at once leaves just the register state behind. The later SendText,
    // SetDtr and Carrier calls still reach the UART through port.driver.
    RemoveSerialDriver(port.driver);
    port.machine.LoadSerialServices(pc::Machine::SerialServices::kFossil);
    Registers init;
    init.set_al(0);
    // An answer other than the signature means that no FOSSIL driver took the request. The throw
    // then leaves the flow control unset.
    if (Request(port, fossil::kInitialise, init).ax != fossil::kSignature) {
      ShowOnLocalScreen(port, std::string(kFossilMissing) + "\r\n");
      throw toolkit::Fatal(std::string(kFossilMissing));
    }
    Registers flow_control;
    flow_control.set_al(static_cast<std::uint8_t>(fossil::kCtsRtsFlow * flow));
    Request(port, fossil::kFlowControl, flow_control);
    SerialSetRts(port.driver, 2);
  }
  void Close(Port& port) override { Request(port, fossil::kDeinitialise); }
  bool CharWaiting(Port& port) override {
    // A peek leaves the character in the driver's buffer, so the next ReadChar still gets it.
    return Request(port, fossil::kPeek).ax != fossil::kNothingWaiting;
  }
  // This request waits for a character, so ask CharWaiting first.
  int ReadChar(Port& port) override { return Request(port, fossil::kReceiveWithWait).al(); }
  bool SendText(Port& port, std::string_view text) override {
    return SerialSend(port.driver, text);
  }
  void SetDtr(Port& port, bool raise) override { SerialSetDtr(port.driver, raise ? 1 : 0); }
  bool Carrier(Port& port) override { return SerialCarrier(port.driver) != 0; }
  void SetSpeed(Port& port, std::int32_t speed) override { SetDivisorLatchSpeed(port, speed); }

 private:
  static Registers Request(Port& port, std::uint8_t function, Registers registers = {}) {
    return SerialRequest(port.machine, function, port.PortNumber - fossil::kFirstPortInDx,
                         registers);
  }
};

}  // namespace

std::unique_ptr<PortDriver> MakeFossilPortDriver() { return std::make_unique<FossilPortDriver>(); }

}  // namespace line
