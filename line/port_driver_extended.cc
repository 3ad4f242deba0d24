// The extended serial services for ports 9 and above: everything goes through interrupt 0x14.
#include <algorithm>

#include "line/port.h"
#include "line/port_driver.h"

namespace line {

namespace extended = pc::extended;
namespace serial_status = pc::serial_status;
using pc::Registers;

namespace {

class ExtendedPortDriver : public PortDriver {
 public:
  std::int16_t type() const override { return kExtendedServices; }

  void Open(Port& port, int /*irq*/, int flow) override {
    port.machine.LoadSerialServices(pc::Machine::SerialServices::kExtended);
    Registers flow_control;
    flow_control.bx = static_cast<std::uint16_t>(extended::kFlowControlStep * flow);
    Request(port, extended::kFlowControl, flow_control);
  }
  void Close(Port& /*port*/) override {}
  bool CharWaiting(Port& port) override {
    return (Request(port, extended::kStatus).ah() & serial_status::kDataWaiting) != 0;
  }
  int ReadChar(Port& port) override { return Request(port, extended::kReceive).al(); }

  // What does not fit into the driver's transmit buffer goes as room frees up, for as long as
  // the caller is there and takes some of it within the transmit wait limit.
  bool SendText(Port& port, std::string_view text) override {
    std::chrono::microseconds stalled{0};
    while (!text.empty()) {
      std::size_t room = Request(port, extended::kTransmitRoom).ax;
      std::size_t count = std::min({room, text.size(), port.transfer_buffer_size});
      if (count > 0) {
        port.machine.WriteBytes(port.transfer_buffer, text.substr(0, count));
        Registers queue;
        queue.cx = static_cast<std::uint16_t>(count);
        queue.es = port.transfer_buffer.segment;
        queue.bx = port.transfer_buffer.offset;
        Request(port, extended::kQueueText, queue);
        text.remove_prefix(count);
        stalled = std::chrono::microseconds::zero();
        if (text.empty()) return true;
      }
      CheckCarrier(port);
      if (port.CarrierPresent == 0) return true;  // no one to send to: not a stalled caller
      if (stalled >= kTransmitWaitLimit) return false;
      stalled += port.machine.Await(kTransmitWaitLimit - stalled);
    }
    return true;
  }

  void SetDtr(Port& port, bool raise) override {
    Request(port, raise ? extended::kRaiseDtr : extended::kLowerDtr);
  }
  bool Carrier(Port& port) override {
    return (Request(port, extended::kStatus).al() & serial_status::kCarrier) != 0;
  }
  void SetSpeed(Port& port, std::int32_t speed) override {
    Registers init;
    init.set_al(0);  // no break
    init.bx = 0;     // no parity, one stop bit
    init.cx = pc::MakeWord(extended::kEightDataBits,
                                     static_cast<std::uint8_t>(RateCode(speed)));
    Request(port, extended::kInitialise, init);
  }

 private:
  static Registers Request(Port& port, std::uint8_t function, Registers registers = {}) {
    return SerialRequest(port.machine, function, port.PortNumber - extended::kPortInDxOffset,
                         registers);
  }
};

}  // namespace

std::unique_ptr<PortDriver> MakeExtendedPortDriver() {
  return std::make_unique<ExtendedPortDriver>();
}

}  // namespace line
