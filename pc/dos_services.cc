/*
 * Answers DOS calls made through a register set. Call picks the function from AH; Open, Seek and
 * Close share a table of open files keyed by handle. Open adds an entry, Seek moves the position
 * kept in it, and Close erases it together with its File object. A refusal goes through Fail,
 * which overwrites AX with the error code.
 */
#include "pc/dos_services.h"

#include <cerrno>
#include <filesystem>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr std::uint16_t kFirstHandle = 5;  // 0 to 4 are the standard devices
constexpr std::uint16_t kLastHandle = 254;

void Fail(Registers& registers, std::uint16_t error) {
  registers.ax = error;
  registers.set_carry(true);
}

// Why an open failed, in DOS terms: a missing folder on the way is "path not found".
std::uint16_t OpenError(const std::filesystem::path& path, const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) {
    std::error_code ignored;
    std::filesystem::path parent = path.parent_path();
    // A bare name has no parent part, so only the file itself can be missing.
    if (parent.empty() || std::filesystem::is_directory(parent, ignored)) return dos::kFileNotFound;
    return dos::kPathNotFound;
  }
  if (error == std::errc::not_a_directory) return dos::kPathNotFound;
  if (error == std::errc::too_many_files_open) return dos::kTooManyOpenFiles;
  return dos::kAccessDenied;
}

}  // namespace

DosServices::DosServices(Machine& machine, const platform::DosPaths& paths, platform::FileSystem& file_system)
    : machine_(machine), paths_(paths), file_system_(file_system) {}

void DosServices::Call(Registers& registers) {
  // Cleared first because the functions below touch the flag only to report failure; a carry left
  // over from the caller would read as an error.
  registers.set_carry(false);
  switch (registers.ah()) {
    case dos_function::kSetVector:
      machine_.SetVectorAt(registers.al(), FarPointer{registers.ds, registers.dx});
      break;
    case dos_function::kGetVector: {
      FarPointer vector = machine_.VectorAt(registers.al());
      registers.es = vector.segment;
      registers.bx = vector.offset;
      break;
    }
    case dos_function::kOpen:
      Open(registers);
      break;
    case dos_function::kClose:
      Close(registers);
      break;
    case dos_function::kSeek:
      Seek(registers);
      break;
    default:
      Fail(registers, dos::kInvalidFunction);
      break;
  }
}

void DosServices::Open(Registers& registers) {
  std::string name;
  FarPointer at{registers.ds, registers.dx};
  for (std::size_t i = 0; i < dos::kLongestName; ++i) {
    // The cast wraps the offset within the segment: after 0xFFFF comes 0x0000, not the next
    // segment.
    std::uint8_t byte =
        machine_.ReadByte(FarPointer{at.segment, static_cast<std::uint16_t>(at.offset + i)});
    if (byte == 0) break;
    name.push_back(static_cast<char>(byte));
  }
  platform::OpenOptions options;
  // The sharing and inheritance bits above the access mode are ignored, so AL = 0x42 opens for
  // reading and writing just as 0x02 does.
  switch (registers.al() & 0x07) {
    case 0:
      options.access = platform::Access::kRead;
      break;
    case 1:
      options.access = platform::Access::kWrite;
      break;
    case 2:
      options.access = platform::Access::kReadWrite;
      break;
    default:
      return Fail(registers, dos::kInvalidAccess);
  }
  if (name.empty()) return Fail(registers, dos::kFileNotFound);
  platform::DosPaths::Mapped mapped = paths_.ToHost(name);
  if (mapped.error) return Fail(registers, dos::kPathNotFound);
  std::error_code ignored;
  if (std::filesystem::is_directory(mapped.path, ignored)) {
    return Fail(registers, dos::kAccessDenied);
  }
  // Takes the lowest free handle: with 5 and 7 in use the next is 6. Searching before the open
  // means a full table refuses without touching the file.
  std::uint16_t handle = kFirstHandle;
  while (handle <= kLastHandle && handles_.count(handle) != 0) ++handle;
  if (handle > kLastHandle) return Fail(registers, dos::kTooManyOpenFiles);
  std::error_code error;
  std::unique_ptr<platform::File> file = file_system_.Open(mapped.path, options, error);
  if (!file) return Fail(registers, OpenError(mapped.path, error));
  handles_[handle] = OpenFile{std::move(file), 0};
  registers.ax = handle;
}

void DosServices::Seek(Registers& registers) {
  auto found = handles_.find(registers.bx);
  if (found == handles_.end()) return Fail(registers, dos::kInvalidHandle);
  // CX:DX is a signed distance: 0xFFFF:0xFFFE is -2, which from the end of a 100-byte file gives
  // position 98. The sum is made in 64 bits, so it cannot overflow.
  std::int64_t offset =
      static_cast<std::int32_t>((std::uint32_t{registers.cx} << 16) | registers.dx);
  std::int64_t base = 0;
  switch (registers.al()) {
    case 0:
      break;
    case 1:
      base = found->second.position;
      break;
    case 2: {
      std::error_code error = found->second.file->Size(base);
      if (error) return Fail(registers, dos::kAccessDenied);
      break;
    }
    default:
      return Fail(registers, dos::kInvalidFunction);
  }
  std::int64_t position = base + offset;
  // The result must fit the unsigned DX:AX pair; a refused seek leaves the old position in place.
  if (position < 0 || position > 0xFFFFFFFFLL) return Fail(registers, dos::kInvalidFunction);
  found->second.position = position;
  registers.dx = static_cast<std::uint16_t>(position >> 16);
  registers.ax = static_cast<std::uint16_t>(position & 0xFFFF);
}

void DosServices::Close(Registers& registers) {
  if (handles_.erase(registers.bx) == 0) Fail(registers, dos::kInvalidHandle);
}

}  // namespace pc
