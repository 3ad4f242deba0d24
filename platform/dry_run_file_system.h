// A file system that lets a program run as it would and changes nothing on the disk: reads
// see the disk, and every change (a file made, written, renamed or removed) is kept in memory,
// where the program's later reads find it. For a check of what a run would do.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/file_system.h"

namespace platform {

class DryRunFileSystem : public FileSystemWrapper {
 public:
  explicit DryRunFileSystem(FileSystem& disk) : FileSystemWrapper(disk) {}

  std::unique_ptr<File> Open(const std::filesystem::path& path, const OpenOptions& options,
                             std::error_code& error) override;
  std::error_code Remove(const std::filesystem::path& path) override;
  std::error_code Measure(const std::filesystem::path& path, std::int64_t& size) override;
  std::error_code Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace) override;
  std::error_code CreateFolder(const std::filesystem::path& path) override;
  std::error_code ListFolder(const std::filesystem::path& path,
                             std::vector<std::string>& names) override;
  std::error_code SyncFolder(const std::filesystem::path&) override { return {}; }
  std::error_code SyncFileSystem(const std::filesystem::path&) override { return {}; }
  bool OpensFromAnyThread() const override { return false; }

  // Whether the program made or changed the file at some time (in memory), and whether it
  // removed the disk's file of that name.
  bool Written(const std::filesystem::path& path) const { return made_.contains(Key(path)); }
  bool RemovedFromDisk(const std::filesystem::path& path) const {
    return removed_.contains(Key(path));
  }

 private:
  using Bytes = std::shared_ptr<std::string>;
  static std::filesystem::path Key(const std::filesystem::path& path);
  // Whether the disk has the file and the program has not removed it.
  bool OnDisk(const std::filesystem::path& key);
  bool FolderExists(const std::filesystem::path& key);

  std::map<std::filesystem::path, Bytes> written_;  // by whole path
  std::set<std::filesystem::path> removed_;         // of the disk's files
  std::set<std::filesystem::path> made_;            // in written_ at some time
  std::set<std::filesystem::path> folders_;         // made by the program
};

}  // namespace platform
