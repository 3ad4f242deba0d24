// The open trace's file. Each entry is in the file (the system's page cache) when Append
// returns, without a call to the system per entry: the file is grown in steps, each step's
// room taken on the disk at once, and the entries are copied into a shared mapping of it.
//
// A run killed outright (SIGKILL, a power cut after the pages went out) leaves its entries
// followed by NUL bytes up to the end of the step; Close cuts those off, so a run that ends
// in any other way leaves exactly its entries. A file that cannot be mapped (one kept in
// memory), or a disk without room for a step, has each entry written as it comes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace toolkit {

class OpenTrace {
 public:
  OpenTrace() = default;  // no trace: IsOpen() is false
  // `file` is open to read and write, and holds `length` bytes of entries made before (a journal
  // taken up again) and nothing after them; new entries go after those.
  OpenTrace(std::string dos_name, std::string host_path, std::unique_ptr<platform::File> file,
            std::int64_t length = 0);
  OpenTrace(OpenTrace&& other) noexcept;
  OpenTrace& operator=(OpenTrace&& other) noexcept;
  OpenTrace(const OpenTrace&) = delete;
  OpenTrace& operator=(const OpenTrace&) = delete;
  // Closes; a failure then is not reported (Close reports it).
  ~OpenTrace();

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& HostPath() const { return host_path_; }
  // Puts the entry after those before it; a full disk is a FileError and the entry is not in.
  void Append(std::string_view entry);
  // Puts the entries on the disk.
  void Sync();
  // Cuts the file to its entries and closes it; closing a closed trace does nothing.
  void Close();

 private:
  // Room for `needed` bytes: the file and its mapping grown by a step.
  void Grow(std::int64_t needed);
  [[noreturn]] void Fail(const std::string& operation, std::error_code error) const;

  std::string dos_name_, host_path_;
  std::unique_ptr<platform::File> file_;
  std::unique_ptr<platform::SharedMapping> mapping_;  // none once the file refused a mapping
  bool writes_ = false;                               // entries go out with WriteAt
  std::int64_t length_ = 0;                           // of the entries
};

// The entries of a trace file's bytes: a run killed outright left NUL bytes after them.
std::string_view TraceEntries(std::string_view bytes);

}  // namespace toolkit
