// Case-blind lookup of names in directories, with each directory's listing kept while the
// directory stays unchanged: a board's area folder can hold tens of thousands of files, and
// every absent name would otherwise read the whole listing again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace platform {

class DirectoryCache {
 public:
  // Listings are read through `file_system`, so that a test's faults reach them too.
  explicit DirectoryCache(FileSystem& file_system) : file_system_(file_system) {}

  // The entry of `directory` whose name equals `name` without regard to ASCII case; an
  // exact spelling wins. Nothing when there is none or the directory cannot be read.
  // `directory` is a host path text; the empty text is the current directory.
  // With `spelled_absent`, the caller has just seen that the name as spelled is not there.
  std::optional<std::string> FindNoCase(const std::string& directory, const std::string& name,
                                        bool spelled_absent = false);
  // The same for a folder on the way to a file; a folder found once under an absolute path is
  // taken as it is for the rest of the run, without looking again.
  std::optional<std::string> FindFolderNoCase(const std::string& directory,
                                              const std::string& name);
  // For a scan that tests many names one after another: for each host path (a folder, "/",
  // a name), whether the folder's listing shows no entry of that name in any case, so that
  // the scan need not ask the system for it. Each folder is looked at once for the whole
  // list; its listing is read only for a folder that many of the names are in (one that
  // holds few keeps the usual lookup). A folder that cannot be listed, or whose listing may
  // miss a name added in the same tick, answers false for all its names.
  std::vector<bool> ListedAbsent(const std::vector<std::string>& paths);
  // The program itself made (or removed) `name` in `directory`: a listing kept for it takes
  // the change in, and the folder's new change time, being our own, reads nothing again.
  void NoteChange(const std::string& directory, const std::string& name, bool created);
  // How many folder listings were read so far.
  std::size_t ListingsRead() const { return listings_read_; }

 private:
  struct Listing {
    long long modified_ns = -1;
    long long read_ns = 0;         // when the listing was read
    long long own_change_ns = -1;  // a change time that our own create or remove gave
    unsigned long long inode = 0;
    bool whole = false;  // the folder was listed to its end
    std::unordered_map<std::string, std::string> by_upper_name;
  };
  Listing& ListingOf(const std::string& dir);
  // The listing kept for `dir` (not "") if there is one; none is read.
  Listing* HeldListingOf(const std::string& dir);
  // Reads the folder's listing, whose change time is `changed_ns`, into `listing`.
  void Read(const std::string& dir, long long changed_ns, unsigned long long inode,
            Listing& listing);
  // Whether a miss in a listing read then may only be a name added in the same tick.
  static bool MayMissANewName(const Listing& listing, long long changed_ns);

  FileSystem& file_system_;
  std::unordered_map<std::string, Listing> listings_;  // by whole path; entries never move
  std::string last_folder_;
  Listing* last_listing_ = nullptr;
  std::size_t listings_read_ = 0;
  std::unordered_map<std::string, std::string> folders_;  // "<absolute dir>/<NAME>" -> name
  // HeldListingOf's answers by the whole path's text as given, none for a folder without one.
  std::unordered_map<std::string, Listing*> held_by_text_;
};

}  // namespace platform
