// The DOS functions of interrupt 0x21 that the toolkit calls: get and set an interrupt vector
// (0x35, 0x25) and open, seek and close a file by handle (0x3D, 0x42, 0x3E). Names are DOS
// path texts, mapped through platform::DosPaths; a refused call sets the carry flag with the
// DOS error code in AX.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "pc/registers.h"

namespace pc {

class Machine;

namespace dos {
inline constexpr std::uint16_t kInvalidFunction = 1;
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kInvalidAccess = 12;
inline constexpr std::size_t kLongestName = 260;  // bytes read from DS:DX before a NUL
}  // namespace dos

class DosServices {
 public:
  DosServices(Machine& machine, const platform::DosPaths& paths, platform::FileSystem& file_system);
  void Call(Registers& registers);

 private:
  struct OpenFile {
    std::unique_ptr<platform::File> file;
    std::int64_t position = 0;
  };
  void Open(Registers& registers);
  void Seek(Registers& registers);
  void Close(Registers& registers);

  Machine& machine_;
  const platform::DosPaths& paths_;
  platform::FileSystem& file_system_;
  std::map<std::uint16_t, OpenFile> handles_;
};

}  // namespace pc
