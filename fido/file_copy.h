// Replacing a file whole: the new bytes go into a copy beside it, which is synced and renamed
// over the file only once it is complete, so a reader never sees half of it and a failure, a
// full disk or a kill leaves the file as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_system.h"
#include "toolkit/files.h"
#include "toolkit/host_files.h"

namespace fido {

class ReplacingCopy {
 public:
  // Makes the copy, the file's name with ".tmp" appended, empty. It is held against every
  // other run that would replace the same file (a copy left by a killed run is taken over);
  // while another run holds it, throws toolkit::FileError naming `name`. A link in its place
  // is refused, never written through.
  ReplacingCopy(toolkit::HostFiles host_files, std::filesystem::path host, std::string name);
  // Removes the copy unless it was renamed over the file.
  ~ReplacingCopy();
  ReplacingCopy(const ReplacingCopy&) = delete;
  ReplacingCopy& operator=(const ReplacingCopy&) = delete;

  // The name of the copy of `host`: beside it, with ".tmp" appended.
  static std::filesystem::path CopyOf(const std::filesystem::path& host);
  // The copy's host path, for the handle that goes on writing it.
  const std::filesystem::path& path() const { return copy_; }
  void Write(std::int64_t offset, std::span<const char> bytes);
  // Copies the first `length` bytes of `from` (the file `from_name`) to the copy's start.
  void CopyFrom(platform::File& from, std::int64_t length, const std::string& from_name);
  void Sync();
  void RenameOver();

 private:
  toolkit::HostFiles host_files_;
  std::filesystem::path host_;
  std::filesystem::path copy_;
  std::string name_;
  std::optional<toolkit::HostFile> lock_;
  bool renamed_ = false;
};

// A board file open for reading, seen as a platform file (for the packet reader and for
// copies), so that its open is in the trace like every other. It reads the file as long as it
// was when the view was made.
class BoardFileView : public platform::File {
 public:
  explicit BoardFileView(toolkit::BoardFile& file);
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override;
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override;
  std::error_code Size(std::int64_t& size) override;
  std::error_code Sync() override;

 private:
  toolkit::BoardFile& file_;
  std::int64_t size_;
};

}  // namespace fido
