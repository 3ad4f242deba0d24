// The files and folders that have no DOS name: the mailer's outbound and inbound, busy flags,
// journals and temporary files beside other programs' files, lists named on a command line.
// Every operation goes through the platform's file system and reports a refusal as the one
// toolkit::FileError, "cannot <operation> [<what> ]<path>: <reason>", where `what` says what
// the file is to the operator ("busy flag", "folder") and is left out when empty. The Try
// forms give the system's answer instead, for a caller that acts on why (a lock held, a name
// taken) or says it in words of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "toolkit/errors.h"

namespace toolkit {

// An open host file; closed when it goes. Its reads, writes and syncs throw as above.
class HostFile {
 public:
  HostFile(std::unique_ptr<platform::File> file, std::filesystem::path path,
           std::string what = {});

  const std::filesystem::path& path() const { return path_; }
  // Up to out.size() bytes at `offset`; fewer only at the end.
  std::size_t ReadAt(std::int64_t offset, std::span<char> out);
  // The whole file as it is now.
  std::string ReadAll();
  void WriteAt(std::int64_t offset, std::span<const char> bytes);
  std::int64_t Size();
  // What was written is on the disk when this returns.
  void Sync();
  // The platform's file, for what reads bytes through that interface (the packet reader) or
  // keeps the file (the open trace).
  platform::File& Platform() { return *file_; }
  std::unique_ptr<platform::File> Release() && { return std::move(file_); }

 private:
  [[noreturn]] void Refuse(const std::string& operation, std::error_code error) const;

  std::unique_ptr<platform::File> file_;
  std::filesystem::path path_;
  std::string what_;
};

// A view of a file system for its host paths, as cheap to pass as the reference it holds. Not
// explicit: a function that takes HostFiles takes the file system a caller holds, as a
// string_view takes a string.
class HostFiles {
 public:
  HostFiles(platform::FileSystem& file_system) : file_system_(file_system) {}

  HostFile Open(const std::filesystem::path& path, const platform::OpenOptions& options,
                std::string_view what = {});
  // The open without the throw, for a caller that acts on why it was refused (a lock another
  // run holds, a file that is not there); `error` says why when it gives nothing.
  std::optional<HostFile> TryOpen(const std::filesystem::path& path,
                                  const platform::OpenOptions& options, std::error_code& error,
                                  std::string_view what = {});
  // Whether the file at `path` opens with `options`.
  bool Opens(const std::filesystem::path& path, const platform::OpenOptions& options = {});
  // Whether a regular file stands at `path` and opens to be read; a link there is not one.
  bool IsFile(const std::filesystem::path& path) { return Opens(path, {.no_follow = true}); }
  // Makes a file this run makes for itself where no file must stand (a temporary file, a
  // journal, a busy flag under this run's own name): with O_EXCL and O_NOFOLLOW, so that a
  // link or a file put there by someone else is refused, naming it, instead of written through.
  // A regular file under that name that is a dead run's of ours (`stale_ours`) is removed first.
  HostFile CreateNew(const std::filesystem::path& path, std::string_view what, bool stale_ours);
  // The whole of a file, nothing when it is absent; a link in its place is refused.
  std::optional<std::string> ReadIfThere(const std::filesystem::path& path);
  // The length of a regular file; nothing when it is absent or cannot be measured.
  std::optional<std::int64_t> SizeIfThere(const std::filesystem::path& path);
  // The whole of a file and the length of one, without the throw, for a caller that words the
  // refusal itself.
  std::error_code TryReadWhole(const std::filesystem::path& path, std::string& bytes);
  std::error_code TryMeasure(const std::filesystem::path& path, std::int64_t& size);

  // The names in a folder, in no particular order.
  std::vector<std::string> List(const std::filesystem::path& folder, std::string_view what = {});
  std::error_code TryList(const std::filesystem::path& folder, std::vector<std::string>& names);
  // Makes the folder; one that is there already is no error.
  void CreateFolder(const std::filesystem::path& folder);
  // Gives `from` the name `to` in one step, replacing a file of that name.
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to,
              std::string_view what = {});
  // The rename without the throw, for a caller that acts on why it was refused (a name taken
  // when `replace` is false: errc::file_exists) or names another of the two paths.
  std::error_code TryRename(const std::filesystem::path& from, const std::filesystem::path& to,
                            bool replace);
  void Remove(const std::filesystem::path& path, std::string_view what = {});
  // Remove, where a file that is not there (any more) is no error: false then.
  bool RemoveIfThere(const std::filesystem::path& path, std::string_view what = {});
  // Remove on the way out of a failure or of a handle's life, where nothing is left to tell:
  // a refusal is ignored.
  void Discard(const std::filesystem::path& path) noexcept;
  // Puts the folder's entries (names made, renamed, removed) on the disk.
  void SyncFolder(const std::filesystem::path& folder, std::string_view what = {});
  // The same without the throw, where a refusal changes nothing that the caller tells.
  std::error_code TrySyncFolder(const std::filesystem::path& folder);
  // Puts everything written to the file system that holds `folder` on the disk.
  void SyncFileSystem(const std::filesystem::path& folder);

 private:
  platform::FileSystem& file_system_;
};

}  // namespace toolkit
