// Fault injection for tests: a file system that forwards to another one until told to break.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace testing_support {

// A disk that fills after `capacity` more bytes are written through it, that can refuse
// opens or removals of files whose name holds a given text, and that can let another program
// act just before each open (a race between two steps made certain).
class FaultyFileSystem : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  void FillDiskAfter(std::int64_t bytes) { disk_left_ = bytes; }
  void DenyOpen(std::string name_part) { denied_ = std::move(name_part); }
  void DenyRemove(std::string name_part) { remove_denied_ = std::move(name_part); }
  // Refuses to make files without a name (OpenOptions::unnamed), as a file system that has
  // none does.
  void RefuseUnnamedFiles(bool refuse) { unnamed_files_ = !refuse; }
  std::error_code Remove(const std::filesystem::path& path) override {
    if (!remove_denied_.empty() &&
        path.filename().string().find(remove_denied_) != std::string::npos) {
      return std::make_error_code(std::errc::permission_denied);
    }
    return FileSystemWrapper::Remove(path);
  }
  // Refuses every sync of a whole file system, as a failing disk would.
  void FailFileSystemSyncs(bool fail) { fail_file_system_syncs_ = fail; }
  std::error_code SyncFileSystem(const std::filesystem::path& folder) override {
    if (fail_file_system_syncs_) return std::make_error_code(std::errc::io_error);
    return FileSystemWrapper::SyncFileSystem(folder);
  }
  using OpenStep = std::function<void(const std::filesystem::path&, const platform::OpenOptions&)>;
  void BeforeOpen(OpenStep step) { before_open_ = std::move(step); }
  std::unique_ptr<platform::File> Open(const std::filesystem::path& path,
                                       const platform::OpenOptions& options,
                                       std::error_code& error) override;

 private:
  friend class FillingFile;
  std::int64_t disk_left_ = -1;  // -1: never full
  std::string denied_;
  std::string remove_denied_;
  bool fail_file_system_syncs_ = false;
  bool unnamed_files_ = true;
  OpenStep before_open_;
};

}  // namespace testing_support
