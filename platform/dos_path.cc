/*
 * Turns DOS path texts into host paths and finds names without regard to case. Each mapping call
 * goes through Map, which first tries the folder cache folders_, then picks a base (the host root,
 * a drive's root from DriveRoot, or nothing for a relative path) and walks the components through
 * directories_. SetMainDirectory decides which drive can be inferred, so it has to run before
 * paths on that drive are mapped without a variable. An unmapped drive travels back in
 * Mapped::error; a missing file or folder is not an error there.
 */
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {
namespace {

// Changes only the ASCII letters ('a' is 97, 'A' is 65) whatever the locale is, so bytes above 127
// compare as they are.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string Upper(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The error value is the drive letter itself: 'E' travels as 69 and message() turns it back into
// the letter. Giving each value the same condition is what makes a comparison with
// std::errc::no_such_device hold.
class UnmappedDriveCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "unmapped drive"; }
  std::string message(int drive) const override {
    std::string letter(1, static_cast<char>(drive));
    return "drive " + letter + ": is not mapped; set KOVA_DRIVE_" + letter +
           " to the host directory that stands for it";
  }
  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::no_such_device;
  }
};

}  // namespace

std::error_code UnmappedDrive(char drive) {
  // An error_code keeps only a pointer to its category, and categories compare by address, so
  // there must be one object that outlives the codes.
  static const UnmappedDriveCategory category;
  return {static_cast<unsigned char>(drive), category};
}

std::vector<std::string> PathComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

DosPaths::DosPaths(FileSystem& file_system, std::filesystem::path start_directory,
                   Environment environment)
    : start_(start_directory.lexically_normal()),
      environment_(std::move(environment)),
      directories_(file_system) {
  // "/srv/bbs/c/KOVA/" names the same folder as "/srv/bbs/c/KOVA"; without the final "/" the
  // folders above it are one parent_path() each.
  if (!start_.has_filename() && start_.has_relative_path()) start_ = start_.parent_path();
}

DosPaths::Environment DosPaths::ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing counts as not set, which leaves the drive to the inference.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

void DosPaths::SetMainDirectory(std::string_view dos_path) {
  // Cached folders were worked out with the previous main directory and could be wrong under the
  // new one.
  folders_.clear();
  main_drive_ = 0;
  main_components_.clear();
  std::string text(dos_path);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    main_drive_ = UpperAscii(text[0]);
    for (auto& part : PathComponents(text.substr(2))) main_components_.push_back(Upper(part));
  }
}

// Gives the host folder that the remaining components hang from, and erases from `components`
// those the folder already covers. With C:\BBS\KOVA as main directory and /srv/c/BBS/KOVA as
// start, C:\BBS\KOVA\X leaves X below the start, while C:\FILES climbs two folders to /srv/c and
// keeps FILES. The letter must arrive in upper case, as it is compared with main_drive_ and
// becomes part of the variable's name.
std::optional<std::filesystem::path> DosPaths::DriveRoot(char drive,
                                                         std::vector<std::string>& components,
                                                         std::error_code& error) const {
  std::string variable = std::string("KOVA_DRIVE_") + drive;
  if (auto value = environment_(variable)) {
    // A relative setting names a folder from the start directory: the program's own current
    // directory moves during a run, the drive must not move with it.
    std::filesystem::path root(*value);
    return root.is_relative() ? start_ / root : root;
  }
  if (drive != main_drive_) {
    error = UnmappedDrive(drive);
    return std::nullopt;
  }
  // Inside the main directory: below the start directory.
  bool inside = components.size() >= main_components_.size();
  for (std::size_t i = 0; inside && i < main_components_.size(); ++i) {
    inside = Upper(components[i]) == main_components_[i];
  }
  if (inside) {
    components.erase(components.begin(),
                     components.begin() + static_cast<std::ptrdiff_t>(main_components_.size()));
    return start_;
  }
  std::filesystem::path root = start_;
  for (std::size_t i = 0; i < main_components_.size(); ++i) root = root.parent_path();
  return root;
}

// With main directory C:\KOVA this is true for "C:", since no parts plus one equals its one
// folder. Keeping "C:" as the start's parent would send a later "C:\KOVA" to a folder of that name
// there instead of to the start directory.
bool DosPaths::HoldsInferredMainDirectory(const std::string& folder_text) const {
  if (main_drive_ == 0 || main_components_.empty()) return false;
  if (folder_text.size() < 2 || UpperAscii(folder_text[0]) != main_drive_ ||
      folder_text[1] != ':') {
    return false;
  }
  if (environment_(std::string("KOVA_DRIVE_") + main_drive_)) return false;
  std::vector<std::string> parts = PathComponents(folder_text.substr(2));
  if (parts.size() + 1 != main_components_.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (Upper(parts[i]) != main_components_[i]) return false;
  }
  return true;
}

DosPaths::Mapped DosPaths::ToHost(std::string_view dos_path) const {
  return Map(dos_path, Last::kLookUp);
}

DosPaths::Mapped DosPaths::ToHostAsSpelled(std::string_view dos_path) const {
  return Map(dos_path, Last::kAsSpelled);
}

DosPaths::Mapped DosPaths::ToHostInOtherCase(std::string_view dos_path) const {
  return Map(dos_path, Last::kOtherCase);
}

void DosPaths::NoteCreated(const std::filesystem::path& host_path) const {
  directories_.NoteChange(host_path.parent_path().string(), host_path.filename().string(), true);
}

void DosPaths::NoteRemoved(const std::filesystem::path& host_path) const {
  directories_.NoteChange(host_path.parent_path().string(), host_path.filename().string(), false);
}

DosPaths::Mapped DosPaths::Map(std::string_view dos_path, Last last_part) const {
  bool look_up_last = last_part != Last::kAsSpelled;
  bool spelled_absent = last_part == Last::kOtherCase;
  Mapped result;
  // A folder found before: only the last component is left to do.
  std::size_t split = dos_path.find_last_of("\\/");
  std::string folder_text(split == std::string_view::npos ? std::string_view()
                                                          : dos_path.substr(0, split));
  std::string_view leaf = split == std::string_view::npos ? dos_path : dos_path.substr(split + 1);
  bool plain_leaf = !leaf.empty() && leaf != "." && leaf != "..";
  if (plain_leaf && !folder_text.empty()) {
    // Entries are stored only when each folder on the way was found, so the defaults of error and
    // folders_found are right for a hit.
    if (auto known = folders_.find(folder_text); known != folders_.end()) {
      std::string current = known->second;
      std::string part(leaf);
      std::optional<std::string> found;
      if (look_up_last) found = directories_.FindNoCase(current, part, spelled_absent);
      if (current.back() != '/') current.push_back('/');
      current += found ? *found : part;
      result.found = found.has_value();
      result.path = std::move(current);
      return result;
    }
  }
  std::string text(dos_path);
  std::filesystem::path base;
  std::vector<std::string> components;
  if (!text.empty() && text[0] == '/') {
    base = "/";  // already a host path
    components = PathComponents(text);
  } else if (text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':') {
    components = PathComponents(text.substr(2));
    auto root = DriveRoot(UpperAscii(text[0]), components, result.error);
    if (!root) return result;
    base = *root;
  } else if (!text.empty() && text[0] == '\\') {
    components = PathComponents(text);
    auto root = DriveRoot(main_drive_ != 0 ? main_drive_ : 'C', components, result.error);
    if (!root) return result;
    base = *root;
  } else {
    components = PathComponents(text);
  }

  // Built as text and made a path once: this runs for every file a run opens.
  std::string current = base.string();
  auto append = [&current](const std::string& part) {
    if (!current.empty() && current.back() != '/') current.push_back('/');
    current += part;
  };
  bool looking = true;  // once a folder is missing, the rest keeps its spelling
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& part = components[i];
    bool last = i + 1 == components.size();
    if (part == ".") continue;
    if (part == "..") {
      append("..");
      continue;
    }
    // Here current is the folder of the last component. A relative folder is not kept because its
    // meaning changes with chdir, and a path ending in "\" is left out because its last component
    // belongs to folder_text: "D:\NET\SUB\" would store NET's host folder under the text of SUB.
    if (last && plain_leaf && looking && !folder_text.empty() && !current.empty() &&
        current[0] == '/' && !HoldsInferredMainDirectory(folder_text)) {
      folders_.emplace(folder_text, current);
    }
    if (last && !look_up_last) {
      append(part);
      continue;
    }
    if (looking) {
      auto found = last ? directories_.FindNoCase(current, part, spelled_absent)
                        : directories_.FindFolderNoCase(current, part);
      if (found) {
        append(*found);
        if (last) result.found = true;
        continue;
      }
      looking = false;
      // A missing last component leaves folders_found true, so a caller can tell a new file from a
      // missing folder.
      if (!last) result.folders_found = false;
    }
    append(part);
  }
  if (current.empty()) current = ".";
  result.path = current;
  return result;
}

std::error_code DosPaths::ChangeDirectory(std::string_view dos_path) const {
  Mapped mapped = ToHost(dos_path);
  if (mapped.error) return std::make_error_code(std::errc::no_such_device);
  if (::chdir(mapped.path.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace platform
