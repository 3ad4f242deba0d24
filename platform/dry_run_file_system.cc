/*
 * Lays changes in memory over a file system that is only read, so a program can run as if its
 * files had changed. Open copies a file into written_ at its first change, Remove hides a disk
 * file through removed_, and CreateFolder records the folder in folders_. Open and Measure ask
 * written_ first, then removed_, and only then target_, so they see the changes made before. These
 * tables are indexed by Key(), and a path must pass through it or its entry is missed.
 */
#include "platform/dry_run_file_system.h"

#include <algorithm>

namespace platform {

namespace {

// A file that lives in memory, shared by every open of it.
class MemoryFile : public File {
 public:
  MemoryFile(std::shared_ptr<std::string> bytes, bool append)
      : bytes_(std::move(bytes)), append_(append) {}
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    // A negative offset reads from the start. With 10 bytes in the file, a read of 4 at offset 8
    // gets 2, and one at offset 10 gets 0 without an error.
    auto at = static_cast<std::size_t>(std::max<std::int64_t>(offset, 0));
    got = at >= bytes_->size() ? 0 : std::min(out.size(), bytes_->size() - at);
    std::copy_n(bytes_->data() + at, got, out.data());
    return {};
  }
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    // With append the offset is ignored. Otherwise a gap is filled with zeros: 2 bytes written at
    // offset 5 of a 3-byte file make it 7 long, with bytes 3 and 4 zero.
    auto at = append_ ? bytes_->size() : static_cast<std::size_t>(offset);
    if (bytes_->size() < at + data.size()) bytes_->resize(at + data.size(), '\0');
    std::copy(data.begin(), data.end(), bytes_->begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }
  std::error_code Size(std::int64_t& size) override {
    size = static_cast<std::int64_t>(bytes_->size());
    return {};
  }
  std::error_code Sync() override { return {}; }

 private:
  // Shared with written_, so an open file keeps its bytes after Remove has dropped the entry.
  std::shared_ptr<std::string> bytes_;
  bool append_;
};

}  // namespace

std::filesystem::path DryRunFileSystem::Key(const std::filesystem::path& path) {
  return WholePath(path).lexically_normal();
}

bool DryRunFileSystem::OnDisk(const std::filesystem::path& key) {
  if (removed_.contains(key)) return false;
  std::int64_t size = 0;
  std::error_code error = target_.Measure(key, size);
  // A failure other than "no such file" counts as present, so a name that cannot be measured is
  // not taken to be free.
  return !error || error != std::errc::no_such_file_or_directory;
}

bool DryRunFileSystem::FolderExists(const std::filesystem::path& key) {
  if (folders_.contains(key)) return true;
  std::error_code error;
  return std::filesystem::is_directory(key, error);
}

std::unique_ptr<File> DryRunFileSystem::Open(const std::filesystem::path& path,
                                             const OpenOptions& options, std::error_code& error) {
  if (options.unnamed) {
    error = std::make_error_code(std::errc::operation_not_supported);  // kept in memory by name
    return nullptr;
  }
  const std::filesystem::path key = Key(path);
  error.clear();
  if (auto found = written_.find(key); found != written_.end()) {
    if (options.create && options.must_be_new) {
      error = std::make_error_code(std::errc::file_exists);
      return nullptr;
    }
    // Clears the string in place, so files already open on it become empty too.
    if (options.truncate) found->second->clear();
    return std::make_unique<MemoryFile>(found->second, options.append);
  }
  const bool writes =
      options.access != Access::kRead || options.create || options.truncate || options.append;
  if (!writes) {
    if (removed_.contains(key)) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
      return nullptr;
    }
    return target_.Open(path, options, error);
  }
  // A change: the file as the disk has it (or none) becomes the memory's.
  auto bytes = std::make_shared<std::string>();
  if (OnDisk(key)) {
    if (options.create && options.must_be_new) {
      error = std::make_error_code(std::errc::file_exists);
      return nullptr;
    }
    // Read as the program would be let: a FIFO or a folder is refused as the disk refuses it.
    auto file = target_.Open(path, {.access = Access::kRead}, error);
    if (!file) return nullptr;
    if (!options.truncate && (error = ReadWholeFile(target_, path, *bytes))) return nullptr;
  } else if (!options.create || !FolderExists(key.parent_path())) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return nullptr;
  }
  // Stored only after the checks have passed, so a refused open changes nothing. An entry in
  // removed_ may stay beside it: written_ is asked first, and the disk's file stays hidden if this
  // one is removed again.
  written_[key] = bytes;
  made_.insert(key);
  return std::make_unique<MemoryFile>(bytes, options.append);
}

std::error_code DryRunFileSystem::Remove(const std::filesystem::path& path) {
  const std::filesystem::path key = Key(path);
  bool in_memory = written_.erase(key) > 0;
  bool on_disk = OnDisk(key);
  if (!in_memory && !on_disk) return std::make_error_code(std::errc::no_such_file_or_directory);
  // A file can be both in memory and on disk; dropping only the copy would bring the disk's
  // version back.
  if (on_disk) removed_.insert(key);
  return {};
}

std::error_code DryRunFileSystem::Measure(const std::filesystem::path& path, std::int64_t& size) {
  const std::filesystem::path key = Key(path);
  if (auto found = written_.find(key); found != written_.end()) {
    size = static_cast<std::int64_t>(found->second->size());
    return {};
  }
  if (removed_.contains(key)) return std::make_error_code(std::errc::no_such_file_or_directory);
  return target_.Measure(path, size);
}

std::error_code DryRunFileSystem::Rename(const std::filesystem::path& from,
                                         const std::filesystem::path& to, bool replace) {
  const std::filesystem::path from_key = Key(from), to_key = Key(to);
  Bytes bytes;
  if (auto found = written_.find(from_key); found != written_.end()) {
    bytes = found->second;
  } else if (OnDisk(from_key)) {
    bytes = std::make_shared<std::string>();
    if (auto error = ReadWholeFile(target_, from, *bytes)) return error;
  } else {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (!replace && (written_.contains(to_key) || OnDisk(to_key))) {
    return std::make_error_code(std::errc::file_exists);
  }
  // Past this point the same key would be stored and then erased, losing the file. With replace
  // false the check above has already refused such a rename.
  if (from_key == to_key) return {};
  written_[to_key] = bytes;
  made_.insert(to_key);
  removed_.erase(to_key);
  written_.erase(from_key);
  if (OnDisk(from_key)) removed_.insert(from_key);
  return {};
}

std::error_code DryRunFileSystem::CreateFolder(const std::filesystem::path& path) {
  const std::filesystem::path key = Key(path);
  if (!FolderExists(key.parent_path())) {
    return std::make_error_code(std::errc::no_such_file_or_directory);
  }
  folders_.insert(key);
  return {};
}

std::error_code DryRunFileSystem::ListFolder(const std::filesystem::path& path,
                                             std::vector<std::string>& names) {
  const std::filesystem::path key = Key(path);
  names.clear();
  // A folder made here may be unknown to target_, which is therefore not asked for it.
  if (!folders_.contains(key)) {
    if (auto error = target_.ListFolder(path, names)) return error;
  }
  // Has to run before the names of written_ are added: a file removed and then made again is in
  // both tables and would vanish from the list.
  std::erase_if(names, [&](const std::string& name) { return removed_.contains(key / name); });
  for (const auto& [file, bytes] : written_) {
    // A disk file changed in memory is in the listing already and must not appear twice.
    if (file.parent_path() == key &&
        std::find(names.begin(), names.end(), file.filename().string()) == names.end()) {
      names.push_back(file.filename().string());
    }
  }
  for (const auto& folder : folders_) {
    if (folder.parent_path() == key) names.push_back(folder.filename().string());
  }
  return {};
}

}  // namespace platform
