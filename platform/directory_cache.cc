#include "platform/directory_cache.h"

#include <sys/stat.h>

#include <ctime>
#include <vector>

namespace platform {
namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

constexpr long long kChangeTickNs = 50'000'000;  // well above any kernel's timestamp tick

long long Nanoseconds(const timespec& t) {
  return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

long long Now() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return Nanoseconds(t);
}

std::string Joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

}  // namespace

std::optional<std::string> DirectoryCache::FindNoCase(const std::string& directory,
                                                      const std::string& name,
                                                      bool spelled_absent) {
  std::string dir = directory.empty() ? std::string(".") : directory;
  struct stat st {};
  if (!spelled_absent && ::lstat(Joined(dir, name).c_str(), &st) == 0) return name;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // A listing holds while the directory's change time and identity stay; the change time
  // moves with every entry added, removed or renamed.
  long long changed = Nanoseconds(st.st_ctim);
  Listing& listing = ListingOf(dir);
  auto read = [&] {
    listing =
        Listing{.modified_ns = changed, .read_ns = Now(), .inode = st.st_ino, .by_upper_name = {}};
    ++listings_read_;
    // A folder that cannot be read lists nothing: each name in it is then not found.
    std::vector<std::string> names;
    (void)file_system_.ListFolder(dir, names);
    for (std::string& entry : names) {
      listing.by_upper_name.emplace(UpperAscii(entry), std::move(entry));
    }
  };
  if (listing.modified_ns != changed || listing.inode != st.st_ino) read();
  auto found = listing.by_upper_name.find(UpperAscii(name));
  // Change times move in ticks of the kernel's coarse clock: a listing read within a tick of
  // the last change may miss an entry added in that same tick, so a miss reads it again.
  if (found == listing.by_upper_name.end() && listing.read_ns - changed < kChangeTickNs &&
      changed != listing.own_change_ns) {
    read();
    found = listing.by_upper_name.find(UpperAscii(name));
  }
  if (found == listing.by_upper_name.end()) return std::nullopt;
  return found->second;
}

DirectoryCache::Listing& DirectoryCache::ListingOf(const std::string& dir) {
  // The folder asked for last, as the text it was named by: a scan asks for one folder
  // thousands of times. Only a whole path names one folder however the current one moves.
  if (last_listing_ != nullptr && dir == last_folder_ && !dir.empty() && dir[0] == '/') {
    return *last_listing_;
  }
  auto [entry, added] = listings_.try_emplace(WholePath(dir).lexically_normal().string());
  Listing& listing = entry->second;
  if (added) held_by_text_.clear();  // a folder noted as having none has one now
  last_folder_ = dir;
  last_listing_ = &listing;
  return listing;
}

void DirectoryCache::NoteChange(const std::string& directory, const std::string& name,
                                bool created) {
  if (listings_.empty()) return;
  std::string dir = directory.empty() ? std::string(".") : directory;
  Listing* held = HeldListingOf(dir);
  if (held == nullptr) return;
  Listing& listing = *held;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  long long changed = Nanoseconds(st.st_ctim);
  // Only a listing that was whole before our change stays whole after it.
  if (listing.inode != st.st_ino) return;
  if (created) {
    listing.by_upper_name.emplace(UpperAscii(name), name);
  } else {
    listing.by_upper_name.erase(UpperAscii(name));
  }
  listing.modified_ns = changed;
  listing.own_change_ns = changed;
}

DirectoryCache::Listing* DirectoryCache::HeldListingOf(const std::string& dir) {
  // A whole path is looked up once: a run that makes many files in a folder notes each one.
  const bool whole = dir[0] == '/';
  if (whole) {
    if (auto known = held_by_text_.find(dir); known != held_by_text_.end()) return known->second;
  }
  auto it = listings_.find(WholePath(dir).lexically_normal().string());
  Listing* held = it == listings_.end() ? nullptr : &it->second;
  if (whole) held_by_text_.emplace(dir, held);
  return held;
}

std::optional<std::string> DirectoryCache::FindFolderNoCase(const std::string& directory,
                                                            const std::string& name) {
  if (directory.empty() || directory[0] != '/') return FindNoCase(directory, name);
  std::string key = Joined(directory, UpperAscii(name));
  if (auto known = folders_.find(key); known != folders_.end()) return known->second;
  auto found = FindNoCase(directory, name);
  struct stat st {};
  if (found && ::stat(Joined(directory, *found).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    folders_.emplace(std::move(key), *found);
  }
  return found;
}

}  // namespace platform
