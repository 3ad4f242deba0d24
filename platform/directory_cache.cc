#include "platform/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>

namespace platform {
namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

}  // namespace

std::optional<std::string> DirectoryCache::FindNoCase(const std::filesystem::path& directory,
                                                      const std::string& name) {
  std::filesystem::path dir = directory.empty() ? std::filesystem::path(".") : directory;
  struct stat st {};
  if (::lstat((dir / name).c_str(), &st) == 0) return name;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // A listing holds while the directory's change time and identity stay; the change time
  // moves with every entry added, removed or renamed.
  long long changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  std::string key = std::filesystem::absolute(dir).lexically_normal().string();
  Listing& listing = listings_[key];
  if (listing.modified_ns != changed || listing.inode != st.st_ino) {
    listing = Listing{changed, st.st_ino, {}};
    if (DIR* handle = ::opendir(dir.c_str())) {
      while (dirent* entry = ::readdir(handle)) {
        listing.by_upper_name.emplace(UpperAscii(entry->d_name), entry->d_name);
      }
      ::closedir(handle);
    }
  }
  auto found = listing.by_upper_name.find(UpperAscii(name));
  if (found == listing.by_upper_name.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> DirectoryCache::FindFolderNoCase(const std::filesystem::path& directory,
                                                            const std::string& name) {
  if (!directory.is_absolute()) return FindNoCase(directory, name);
  std::string key = directory.string() + "/" + UpperAscii(name);
  if (auto known = folders_.find(key); known != folders_.end()) return known->second;
  auto found = FindNoCase(directory, name);
  struct stat st {};
  if (found && ::stat((directory / *found).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folders_.emplace(std::move(key), *found);
  }
  return found;
}

}  // namespace platform
