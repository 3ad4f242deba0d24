/*
 * Turns port reads and writes at offsets 0 to 7 into register state and traffic on the wire.
 * Service moves the bytes: Read runs it first, so the answer reflects what the wire has now, and
 * Write runs it last, so a byte just stored can leave at once. The flags of the two one-byte
 * slots, data_ready_ and transmit_full_, also supply the line status.
 */
#include "pc/uart.h"

#include "pc/registers.h"
#include "pc/services.h"

namespace pc {

using namespace uart;

Uart::Uart(std::unique_ptr<Wire> wire) : wire_(std::move(wire)) {}

Uart::~Uart() {
  if (transmit_full_) wire_->Transmit(transmit_holding_);
}

void Uart::Service() {
  // The flag falls only when the wire takes the byte, so a refused byte stays held and is offered
  // again on the next call.
  if (transmit_full_ && wire_->Transmit(transmit_holding_)) transmit_full_ = false;
  if (!data_ready_) {
    if (auto byte = wire_->Receive()) {
      receive_buffer_ = *byte;
      data_ready_ = true;
    }
  }
}

bool Uart::InterruptRequest() const {
  return (modem_control_ & kOut2) != 0 && (interrupt_enable_ & kReceivedDataInterrupt) != 0 &&
         data_ready_;
}

std::uint8_t Uart::ModemStatus() {
  ModemLines lines = wire_->Lines();
  std::uint8_t now = static_cast<std::uint8_t>(
      (lines.clear_to_send ? kClearToSend : 0) | (lines.data_set_ready ? kDataSetReady : 0) |
      (lines.ring ? kRing : 0) | (lines.carrier ? kCarrierDetect : 0));
  // The first read has nothing to compare with and reports no change. With 0xB0 read before and
  // 0x20 now, changed is 0x90, the deltas are 0x09 and the result is 0x29.
  std::uint8_t changed = lines_read_ ? static_cast<std::uint8_t>(now ^ last_modem_lines_) : 0;
  std::uint8_t deltas = static_cast<std::uint8_t>(
      ((changed & kClearToSend) ? 0x01 : 0) | ((changed & kDataSetReady) ? 0x02 : 0) |
      ((changed & last_modem_lines_ & kRing) ? 0x04 : 0) |  // trailing edge of ring
      ((changed & kCarrierDetect) ? 0x08 : 0));
  last_modem_lines_ = now;
  lines_read_ = true;
  return static_cast<std::uint8_t>(now | deltas);
}

std::uint8_t Uart::Read(int offset) {
  Service();
  bool latch = (line_control_ & kDivisorLatch) != 0;
  switch (offset) {
    case kData:
      if (latch) return LowByte(divisor_);
      // The slot is only marked free here; the next byte comes in with a later Service. An open
      // latch returns earlier, so a waiting byte survives divisor reads.
      data_ready_ = false;
      return receive_buffer_;
    case kInterruptEnable:
      return latch ? HighByte(divisor_) : interrupt_enable_;
    case kInterruptId:
      return (interrupt_enable_ & kReceivedDataInterrupt) != 0 && data_ready_ ? 0x04 : 0x01;
    case kLineControl:
      return line_control_;
    case kModemControl:
      return modem_control_;
    case kLineStatus:
      return static_cast<std::uint8_t>((data_ready_ ? kDataReady : 0) |
                                       (transmit_full_ ? 0 : kTransmitEmpty | kTransmitterIdle));
    case kModemStatus:
      return ModemStatus();
    case kScratch:
      return scratch_;
    default:
      return 0xFF;
  }
}

void Uart::Write(int offset, std::uint8_t value) {
  bool latch = (line_control_ & kDivisorLatch) != 0;
  switch (offset) {
    case kData:
      if (latch) {
        divisor_ = MakeWord(HighByte(divisor_), value);
      } else {
        transmit_holding_ = value;  // a byte written over a full holding register replaces it
        transmit_full_ = true;
      }
      break;
    case kInterruptEnable:
      if (latch) {
        divisor_ = MakeWord(value, LowByte(divisor_));
      } else {
        interrupt_enable_ = static_cast<std::uint8_t>(value & 0x0F);
      }
      break;
    case kLineControl:
      line_control_ = value;
      // latch still holds the state before this write, so the speed is reported on the change from
      // open to closed, not after each divisor half.
      if (latch && (value & kDivisorLatch) == 0) ReportSpeed();
      break;
    case kModemControl: {
      std::uint8_t before = modem_control_;
      modem_control_ = static_cast<std::uint8_t>(value & 0x1F);
      if ((before ^ modem_control_) & kDtr) wire_->SetDtr((modem_control_ & kDtr) != 0);
      if ((before ^ modem_control_) & kRts) wire_->SetRts((modem_control_ & kRts) != 0);
      break;
    }
    case kScratch:
      scratch_ = value;
      break;
    default:
      break;  // the interrupt identification and status registers are read-only
  }
  Service();
}

void Uart::ReportSpeed() {
  // A zero divisor cannot be divided by, so no speed is reported; 48 gives 2400.
  if (divisor_ != 0) wire_->SetSpeed(kUartClock / divisor_);
}

}  // namespace pc
