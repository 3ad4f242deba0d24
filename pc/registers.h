// The register block of an emulated interrupt call and the far pointers of real-mode memory.
#pragma once

#include <cstdint>

namespace pc {

// A real-mode address: segment and offset. The linear address is segment * 16 + offset,
// wrapping at 1 MiB as on the 8088.
struct FarPointer {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  std::uint32_t Linear() const { return ((std::uint32_t{segment} << 4) + offset) & 0xFFFFF; }
  bool operator==(const FarPointer&) const = default;
};

inline constexpr std::uint16_t kCarryFlag = 0x0001;
inline constexpr std::uint16_t kInterruptFlag = 0x0200;

inline std::uint8_t LowByte(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }
inline std::uint8_t HighByte(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
inline std::uint16_t MakeWord(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

// The full block a program hands to an interrupt and reads back.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0, ds = 0, es = 0;

  std::uint8_t al() const { return LowByte(ax); }
  std::uint8_t ah() const { return HighByte(ax); }
  std::uint8_t bl() const { return LowByte(bx); }
  std::uint8_t bh() const { return HighByte(bx); }
  std::uint8_t cl() const { return LowByte(cx); }
  std::uint8_t ch() const { return HighByte(cx); }
  void set_al(std::uint8_t value) { ax = MakeWord(ah(), value); }
  void set_ah(std::uint8_t value) { ax = MakeWord(value, al()); }
  bool carry() const { return (flags & kCarryFlag) != 0; }
  void set_carry(bool on) {
    flags = static_cast<std::uint16_t>(on ? (flags | kCarryFlag) : (flags & ~kCarryFlag));
  }
};

}  // namespace pc
