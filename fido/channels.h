// The channels the Fido toolkit's operations work on and the blocks they move text in. An
// operation that takes an open channel says which of these it reads or writes; the callers
// that open them (the toolkit's whole-file operations, the programs, the tests) use the
// same names.
#pragma once

#include <cstddef>

namespace fido {

// A host message, open in binary mode for reading.
inline constexpr int kHostTextChannel = 1;
// A stored message (.MSG), open in binary mode.
inline constexpr int kStoredMessageChannel = 2;
// A type-2 packet, open in binary mode for reading and writing.
inline constexpr int kPacketChannel = 3;
// The attach list of the files that private file attaches send along, a text file.
inline constexpr int kAttachListChannel = 4;

// Stored message texts are read, packed and scanned for control lines in blocks of this size.
inline constexpr std::size_t kTextBlock = 1024;
// Host message texts are copied into stored messages in blocks of this size.
inline constexpr std::size_t kExportBlock = 2048;
// Whole packets are read, copied and unpacked in blocks of this size.
inline constexpr std::size_t kPacketBlock = 65536;

}  // namespace fido
