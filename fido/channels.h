// The numbers the open trace records for the files the Fido toolkit's operations open, and the
// blocks they move text in. A file is a handle (toolkit::BoardFile) that the operation is given;
// its number is only what its open is traced under, the same in every run, so that traces of
// runs compare line for line.
#pragma once

#include <cstddef>

namespace fido {

// A stored message (.MSG) opened to be packed or imported.
inline constexpr int kStoredMessageNumber = 2;
// The packet a pack reads and the copy it writes.
inline constexpr int kPacketNumber = 3;
// The attach list a pack reads and the copy it appends to.
inline constexpr int kAttachListNumber = 4;

// Stored message texts are read, packed and scanned for control lines in blocks of this size.
inline constexpr std::size_t kTextBlock = 1024;
// Host message texts are copied into stored messages in blocks of this size.
inline constexpr std::size_t kExportBlock = 2048;
// Whole packets are read, copied and unpacked in blocks of this size.
inline constexpr std::size_t kPacketBlock = 65536;

}  // namespace fido
