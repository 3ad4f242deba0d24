#include "platform/directory_cache.h"

#include <sys/stat.h>

#include <ctime>
#include <string_view>
#include <vector>

namespace platform {
namespace {

void MakeUpperAscii(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
}

std::string UpperAscii(std::string text) {
  MakeUpperAscii(text);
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
  if (listing.modified_ns != changed || listing.inode != st.st_ino) {
    Read(dir, changed, st.st_ino, listing);
  }
  auto found = listing.by_upper_name.find(UpperAscii(name));
  // Change times move in ticks of the kernel's coarse clock: a listing read within a tick of
  // the last change may miss an entry added in that same tick, so a miss reads it again.
  if (found == listing.by_upper_name.end() && MayMissANewName(listing, changed)) {
    Read(dir, changed, st.st_ino, listing);
    found = listing.by_upper_name.find(UpperAscii(name));
  }
  if (found == listing.by_upper_name.end()) return std::nullopt;
  return found->second;
}

void DirectoryCache::Read(const std::string& dir, long long changed_ns, unsigned long long inode,
                          Listing& listing) {
  // Our own last change stays known: a listing read after it holds it.
  listing = Listing{.modified_ns = changed_ns,
                    .read_ns = Now(),
                    .own_change_ns = listing.own_change_ns,
                    .inode = inode,
                    .whole = false,
                    .by_upper_name = {}};
  ++listings_read_;
  // A folder that cannot be read lists nothing: each name in it is then not found.
  std::vector<std::string> names;
  listing.whole = !file_system_.ListFolder(dir, names);
  listing.by_upper_name.reserve(names.size());
  for (std::string& entry : names) {
    listing.by_upper_name.emplace(UpperAscii(entry), std::move(entry));
  }
}

bool DirectoryCache::MayMissANewName(const Listing& listing, long long changed_ns) {
  return listing.read_ns - changed_ns < kChangeTickNs && changed_ns != listing.own_change_ns;
}

std::vector<bool> DirectoryCache::ListedAbsent(const std::vector<std::string>& paths) {
  // Below this many names a folder's listing costs more than the opens it saves.
  constexpr std::size_t kNamesWorthAListing = 16;
  // The folder of a path as FindNoCase is given it: without the last slash, but "/" itself.
  auto folder_of = [](std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string_view(".");
    return path.substr(0, slash == 0 ? 1 : slash);
  };
  // A scan's names mostly share a folder with the one before: each folder is looked up once
  // for a run of them, and no text is made for it.
  struct Folder {
    std::size_t names = 0;
    const Listing* trusted = nullptr;  // its listing as it stands now, if it is to be trusted
  };
  std::unordered_map<std::string, Folder> folders;
  std::vector<Folder*> folder_of_path(paths.size());
  std::string_view last_folder;
  Folder* last = nullptr;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string_view folder = folder_of(paths[i]);
    if (last == nullptr || folder != last_folder) {
      last = &folders[std::string(folder)];  // entries of an unordered map never move
      last_folder = folder;
    }
    ++last->names;
    folder_of_path[i] = last;
  }
  for (auto& [folder, seen] : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    long long changed = Nanoseconds(st.st_ctim);
    Listing& listing = ListingOf(folder);
    bool held = listing.modified_ns == changed && listing.inode == st.st_ino;
    if (!held && seen.names >= kNamesWorthAListing) {
      Read(folder, changed, st.st_ino, listing);
      held = true;
    }
    if (held && listing.whole && !MayMissANewName(listing, changed)) seen.trusted = &listing;
  }
  std::vector<bool> absent(paths.size(), false);
  std::string upper;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Listing* listing = folder_of_path[i]->trusted;
    if (listing == nullptr) continue;
    std::string_view name = std::string_view(paths[i]).substr(paths[i].rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") continue;  // npos + 1 is 0 above
    upper.assign(name);
    MakeUpperAscii(upper);
    absent[i] = !listing->by_upper_name.contains(upper);
  }
  return absent;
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
