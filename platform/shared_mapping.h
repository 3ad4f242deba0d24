// A file's first bytes mapped into this process to be written: what is copied in is in the
// file (the system's page cache) at once, with no call to the system, and stays there when
// the process is killed outright. Unmapped when it goes.
#pragma once

#include <cstddef>
#include <span>

namespace platform {

class SharedMapping {
 public:
  // Takes over a mapping made with mmap(MAP_SHARED) of `size` bytes at `bytes`.
  SharedMapping(char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  std::span<char> Bytes() const { return {bytes_, size_}; }

 private:
  char* bytes_;
  std::size_t size_;
};

}  // namespace platform
