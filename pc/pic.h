// The first 8259 interrupt controller of a PC: IRQ 0 to 7 on vectors 0x08 to 0x0F, the mask
// register at port 0x21 and the command register at port 0x20.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicMaskPort = 0x21;
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;
inline constexpr std::uint8_t kFirstIrqVector = 0x08;

class Pic {
 public:
  std::uint8_t Read(std::uint16_t port) const;
  void Write(std::uint16_t port, std::uint8_t value);

  // The request lines as the devices drive them now.
  void SetRequests(std::uint8_t lines) { requests_ = lines; }
  // The IRQ the CPU would be interrupted by: requested, not masked, and of higher priority
  // than every IRQ in service.
  std::optional<int> Pending() const;
  // The CPU takes the interrupt: the IRQ is in service until an end-of-interrupt command.
  void Acknowledge(int irq) { in_service_ = static_cast<std::uint8_t>(in_service_ | (1 << irq)); }

  std::uint8_t mask() const { return mask_; }
  std::uint8_t in_service() const { return in_service_; }

 private:
  // As the BIOS leaves it: timer, keyboard, cascade and floppy open, the serial ports masked.
  std::uint8_t mask_ = 0xB8;
  std::uint8_t requests_ = 0;
  std::uint8_t in_service_ = 0;
  bool read_in_service_ = false;  // OCW3 choice for reads of the command port
};

}  // namespace pc
