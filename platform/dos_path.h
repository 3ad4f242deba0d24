// DOS path texts ("C:\KOVA\NET\net.1", "NET\net.1", "\KOVA") mapped to host paths.
//
// Drive X: maps through the environment variable KOVA_DRIVE_X. Without one, the drive of the
// board's main directory is inferred from the start directory: a path inside the main directory
// maps inside the start directory, any other path on that drive below the start directory with
// as many trailing folders removed as the main directory has below its root. Every component is
// looked up without regard to case; a component that does not exist keeps its spelling, so a
// new file is created with the name the program gave it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/directory_cache.h"

namespace platform {

class DosPaths {
 public:
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  // Folder listings for the case-blind lookup are read through `file_system`.
  DosPaths(FileSystem& file_system, std::filesystem::path start_directory,
           Environment environment = ProcessEnvironment());

  static Environment ProcessEnvironment();

  // Names the board's main directory (a DOS path such as "C:\KOVA"); its drive can then be
  // inferred without a KOVA_DRIVE_ setting.
  void SetMainDirectory(std::string_view dos_path);

  struct Mapped {
    std::filesystem::path path;
    std::error_code error;      // UnmappedDrive when the path's drive is not mapped
    bool folders_found = true;  // every folder on the way exists
    bool found = false;         // and so does the last component
  };
  Mapped ToHost(std::string_view dos_path) const;
  // The same with the last component as spelled, not looked up: what an open tries first,
  // before it asks ToHost for the case-blind lookup. `found` stays false.
  Mapped ToHostAsSpelled(std::string_view dos_path) const;
  // ToHost after an open of the name as spelled found nothing: only the listing is asked.
  Mapped ToHostInOtherCase(std::string_view dos_path) const;

  // For each host path of a scan, whether its folder's listing shows the name absent in any
  // case (DirectoryCache::ListedAbsent): the scan then need not ask the system for it.
  std::vector<bool> ListedAbsent(const std::vector<std::string>& host_paths) const {
    return directories_.ListedAbsent(host_paths);
  }

  // Tells the lookup that this program made or removed the file, so that its own change of
  // the folder does not make the folder's listing be read again.
  void NoteCreated(const std::filesystem::path& host_path) const;
  void NoteRemoved(const std::filesystem::path& host_path) const;

  // Makes the mapped directory the process's current directory (chdir, never a shell). A
  // drive that is not mapped is std::errc::no_such_device; ToHost's error says what to set.
  std::error_code ChangeDirectory(std::string_view dos_path) const;

  const std::filesystem::path& StartDirectory() const { return start_; }

 private:
  enum class Last { kAsSpelled, kLookUp, kOtherCase };
  Mapped Map(std::string_view dos_path, Last last_part) const;
  // Whether the folder holds the main directory as inferred from the start directory: its
  // names map below the start directory's parent, all but the main directory's own, which maps
  // to the start directory itself, so the folder is not kept for the names in it.
  bool HoldsInferredMainDirectory(const std::string& folder_text) const;
  std::optional<std::filesystem::path> DriveRoot(char drive, std::vector<std::string>& components,
                                                 std::error_code& error) const;

  std::filesystem::path start_;
  Environment environment_;
  char main_drive_ = 0;
  std::vector<std::string> main_components_;  // upper-cased folders of the main directory
  mutable DirectoryCache directories_;
  // Host folders found for the folder part of a DOS path that maps to an absolute host path,
  // by that part's text: each folder is looked up once a run.
  mutable std::unordered_map<std::string, std::string> folders_;
};

// The answer for a path on a drive that is not mapped: its message names the variable to set,
// and it compares equal to std::errc::no_such_device.
std::error_code UnmappedDrive(char drive);

// Splits a path text at "\" and "/" into its non-empty components.
std::vector<std::string> PathComponents(std::string_view text);

}  // namespace platform
