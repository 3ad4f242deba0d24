// A file's first bytes mapped into this process to be written: what is copied in is in the
// file (the system's page cache) at once, with no call to the system, and stays there when
// the process is killed outright. Unmapped when it goes.
//
// Another program may cut the file short while it is mapped. A store into a page past the
// file's new end would then end the process with SIGBUS; instead, the rest of the mapping is
// put on memory of the process's own, the store lands there, and Cut() says so from then on.
// The owner asks after each copy and reports the file as cut short.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <system_error>

namespace platform {

class SharedMapping {
 public:
  // Maps the first `size` bytes of the open file `fd` (mmap MAP_SHARED) to be written.
  static std::error_code Map(int fd, std::size_t size, std::unique_ptr<SharedMapping>& mapping);
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  std::span<char> Bytes() const { return {bytes_, size_}; }
  // True once a store went past the end of a file cut short under the mapping: what was
  // copied since is not in the file.
  bool Cut() const;

 private:
  SharedMapping(char* bytes, std::size_t size, int slot) : bytes_(bytes), size_(size), slot_(slot) {}

  char* bytes_;
  std::size_t size_;
  int slot_;  // in the table the bus-error handler looks in
};

}  // namespace platform
