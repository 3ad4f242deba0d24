#include "pc/pic.h"

namespace pc {

std::uint8_t Pic::Read(std::uint16_t port) const {
  if (port == kPicMaskPort) return mask_;
  return read_in_service_ ? in_service_ : requests_;
}

void Pic::Write(std::uint16_t port, std::uint8_t value) {
  if (port == kPicMaskPort) {
    mask_ = value;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3: choose what reads of the command port give
    if (value & 0x02) read_in_service_ = (value & 0x01) != 0;
    return;
  }
  if ((value & 0xE0) == kEndOfInterrupt) {  // non-specific EOI: the highest IRQ in service
    for (int irq = 0; irq < 8; ++irq) {
      if (in_service_ & (1 << irq)) {
        in_service_ = static_cast<std::uint8_t>(in_service_ & ~(1 << irq));
        return;
      }
    }
  } else if ((value & 0xE0) == 0x60) {  // specific EOI
    in_service_ = static_cast<std::uint8_t>(in_service_ & ~(1 << (value & 0x07)));
  }
  // Initialisation words are not taken: the BIOS programmed the controller at start.
}

std::optional<int> Pic::Pending() const {
  for (int irq = 0; irq < 8; ++irq) {
    if (in_service_ & (1 << irq)) return std::nullopt;  // it and all lower priorities wait
    if ((requests_ & (1 << irq)) && !(mask_ & (1 << irq))) return irq;
  }
  return std::nullopt;
}

}  // namespace pc
