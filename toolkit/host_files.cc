/*
 * Runs file and folder operations on host paths by handing each one to a platform::FileSystem and
 * turning the error code that comes back into a thrown FileError. HostFiles does the work that
 * starts from a path; an open that succeeds gives a HostFile, which owns the platform file and
 * keeps the path and noun, so that a later read, write or sync is refused in the same words as the
 * open. The Try forms hand the code back untouched, and several throwing forms are built on them.
 * No state is kept between calls except the reference to the file system.
 */
#include "toolkit/host_files.h"

#include <utility>

namespace toolkit {
namespace {

// Matches the portable condition, so the platform's own code for a missing file compares equal.
// Success is not a match, and neither is a denied permission.
bool IsAbsent(std::error_code error) { return error == std::errc::no_such_file_or_directory; }

}  // namespace

// The file must not be null: every operation dereferences it without a check.
HostFile::HostFile(std::unique_ptr<platform::File> file, std::filesystem::path path,
                   std::string what)
    : file_(std::move(file)), path_(std::move(path)), what_(std::move(what)) {}

void HostFile::Refuse(const std::string& operation, std::error_code error) const {
  RefuseHostOperation(operation, path_, error, what_);
}

std::size_t HostFile::ReadAt(std::int64_t offset, std::span<char> out) {
  std::size_t got = 0;
  if (std::error_code error = file_->ReadAt(offset, out, got)) Refuse("read", error);
  return got;
}

// Size and read are two steps, so the string is cut to what the read really gave. If the file
// measures 10 bytes and shrinks to 7 before the read, the result is 7 bytes without a tail of
// zeros; bytes added after the measuring are left out.
std::string HostFile::ReadAll() {
  std::string bytes(static_cast<std::size_t>(Size()), '\0');
  bytes.resize(ReadAt(0, bytes));
  return bytes;
}

void HostFile::WriteAt(std::int64_t offset, std::span<const char> bytes) {
  if (std::error_code error = file_->WriteAt(offset, bytes)) Refuse("write", error);
}

std::int64_t HostFile::Size() {
  std::int64_t size = 0;
  // A failed measurement is worded as a read, so ReadAll reports the same operation whichever of
  // its two steps is refused.
  if (std::error_code error = file_->Size(size)) Refuse("read", error);
  return size;
}

void HostFile::Sync() {
  if (std::error_code error = file_->Sync()) Refuse("sync", error);
}

HostFile HostFiles::Open(const std::filesystem::path& path, const platform::OpenOptions& options,
                         std::string_view what) {
  std::error_code error;
  std::optional<HostFile> file = TryOpen(path, options, error, what);
  if (!file) RefuseHostOperation("open", path, error, what);
  // A HostFile owns its file through a unique_ptr and cannot be copied, so it has to be moved out
  // of the optional.
  return std::move(*file);
}

std::optional<HostFile> HostFiles::TryOpen(const std::filesystem::path& path,
                                           const platform::OpenOptions& options,
                                           std::error_code& error, std::string_view what) {
  std::unique_ptr<platform::File> file = file_system_.Open(path, options, error);
  // The null pointer decides, not `error`, so callers should look at `error` only when the result
  // is empty.
  if (!file) return std::nullopt;
  return HostFile(std::move(file), path, std::string(what));
}

bool HostFiles::Opens(const std::filesystem::path& path, const platform::OpenOptions& options) {
  std::error_code error;
  // The opened file is a temporary and is closed before this returns. The answer holds for that
  // moment only, and the reason for a refusal is dropped.
  return file_system_.Open(path, options, error) != nullptr;
}

HostFile HostFiles::CreateNew(const std::filesystem::path& path, std::string_view what,
                              bool stale_ours) {
  // With must_be_new a name already taken comes back as file_exists, which the steps below depend
  // on.
  const platform::OpenOptions create{.access = platform::Access::kReadWrite,
                                     .create = true,
                                     .must_be_new = true,
                                     .no_follow = true};
  std::error_code error;
  std::unique_ptr<platform::File> file = file_system_.Open(path, create, error);
  if (!file && error == std::errc::file_exists) {
    // Only a regular file is ours to remove; a link or anything else is refused, named.
    std::error_code found_error;
    // Opened only to learn what holds the name. The reason goes into its own variable, so that
    // `error` still says file_exists when a regular file is found.
    bool regular = file_system_.Open(path, {.no_follow = true}, found_error) != nullptr;
    if (regular && stale_ours) {
      // Throws if the removal is refused. The second attempt still demands a new name, so a file
      // that appears in between is refused and not overwritten.
      Remove(path, what);
      file = file_system_.Open(path, create, error);
    } else if (!regular && !IsAbsent(found_error)) {
      // What the probe met, such as a link or a denied permission, tells the operator more than
      // file_exists. If the name has vanished since the first attempt, file_exists is kept, as "no
      // such file" would not explain a refused create.
      error = found_error;
    }
  }
  if (!file) {
    if (error == std::errc::file_exists) {
      throw FileError("cannot create " + std::string(what) + " " + path.string() +
                      ": another file stands there; nothing was written");
    }
    RefuseHostOperation("create", path, error, what);
  }
  return HostFile(std::move(file), path, std::string(what));
}

std::optional<std::string> HostFiles::ReadIfThere(const std::filesystem::path& path) {
  std::error_code error;
  std::optional<HostFile> file = TryOpen(path, {.no_follow = true}, error);
  if (!file) {
    // Only absence at the open counts as nothing; any other reason, or a failure in the read that
    // follows, throws.
    if (IsAbsent(error)) return std::nullopt;
    RefuseHostOperation("open", path, error);
  }
  return file->ReadAll();
}

std::optional<std::int64_t> HostFiles::SizeIfThere(const std::filesystem::path& path) {
  std::int64_t size = 0;
  // Any error gives nothing, not just absence; a caller that must tell them apart uses TryMeasure.
  if (TryMeasure(path, size)) return std::nullopt;
  return size;
}

std::error_code HostFiles::TryReadWhole(const std::filesystem::path& path, std::string& bytes) {
  return platform::ReadWholeFile(file_system_, path, bytes);
}

std::error_code HostFiles::TryMeasure(const std::filesystem::path& path, std::int64_t& size) {
  return file_system_.Measure(path, size);
}

std::error_code HostFiles::TryList(const std::filesystem::path& folder,
                                   std::vector<std::string>& names) {
  return file_system_.ListFolder(folder, names);
}

std::vector<std::string> HostFiles::List(const std::filesystem::path& folder,
                                         std::string_view what) {
  std::vector<std::string> names;
  // A refusal throws here, so a partly filled list is never returned.
  CheckHostOperation("list", folder, TryList(folder, names), what);
  return names;
}

void HostFiles::CreateFolder(const std::filesystem::path& folder) {
  CheckHostOperation("create", folder, file_system_.CreateFolder(folder));
}

void HostFiles::Rename(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::string_view what) {
  // A refusal names only `from`, even when the trouble lies with `to`; TryRename leaves the
  // wording to the caller.
  CheckHostOperation("rename", from, file_system_.Rename(from, to, true), what);
}

std::error_code HostFiles::TryRename(const std::filesystem::path& from,
                                     const std::filesystem::path& to, bool replace) {
  return file_system_.Rename(from, to, replace);
}

void HostFiles::Remove(const std::filesystem::path& path, std::string_view what) {
  CheckHostOperation("remove", path, file_system_.Remove(path), what);
}

bool HostFiles::RemoveIfThere(const std::filesystem::path& path, std::string_view what) {
  std::error_code error = file_system_.Remove(path);
  // Tested before the check, which would throw for it. Success passes both tests and gives true.
  if (IsAbsent(error)) return false;
  CheckHostOperation("remove", path, error, what);
  return true;
}

// Being noexcept, it can be called from a destructor or while another exception is unwinding.
void HostFiles::Discard(const std::filesystem::path& path) noexcept {
  (void)file_system_.Remove(path);
}

void HostFiles::SyncFolder(const std::filesystem::path& folder, std::string_view what) {
  CheckHostOperation("sync", folder, file_system_.SyncFolder(folder), what);
}

std::error_code HostFiles::TrySyncFolder(const std::filesystem::path& folder) {
  return file_system_.SyncFolder(folder);
}

void HostFiles::SyncFileSystem(const std::filesystem::path& folder) {
  // Worded like SyncFolder's refusal, with the folder's path, although the request covers the
  // whole file system.
  CheckHostOperation("sync", folder, file_system_.SyncFileSystem(folder));
}

}  // namespace toolkit
