/*
 * Replaces a file by writing a complete copy beside it and renaming that over the original, so
 * that the original stays whole until the last step. A caller constructs the copy, fills it with
 * CopyFrom or Write, calls Sync and then RenameOver; a copy not renamed is discarded by the
 * destructor. BoardFileView gives a board file the zero-based, read-only access that the copying
 * side works with.
 */
#include "fido/file_copy.h"

#include <algorithm>

#include "fido/channels.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using toolkit::FileError;

constexpr std::string_view kCopySuffix = ".tmp";

}  // namespace

// copy_ is computed from host_, so host_ has to be declared before it.
ReplacingCopy::ReplacingCopy(toolkit::HostFiles host_files, std::filesystem::path host,
                             std::string name)
    : host_files_(host_files),
      host_(std::move(host)),
      copy_(CopyOf(host_)),
      name_(std::move(name)) {
  std::error_code error;
  // The lock keeps a second run off the copy; one left by a killed run is emptied.
  lock_ = host_files_.TryOpen(copy_,
                              {.access = platform::Access::kReadWrite,
                               .create = true,
                               .truncate = true,
                               .exclusive = true,
                               .no_follow = true},
                              error);
  if (!lock_) {
    // Both codes mean that the lock is held elsewhere. Throwing from the constructor skips the
    // destructor, so the other run's copy is not discarded.
    if (error == std::errc::resource_unavailable_try_again ||
        error == std::errc::operation_would_block) {
      throw FileError(name_ + ": another run is writing it (it holds " + copy_.string() + ")");
    }
    throw FileError::Refused("create", copy_.string(), copy_.string(), error.message(),
                             "beside " + name_);
  }
}

std::filesystem::path ReplacingCopy::CopyOf(const std::filesystem::path& host) {
  // The suffix is added to the full name, "a.pkt" becoming "a.pkt.tmp", which keeps the copy in
  // the same folder for the rename.
  return host.string() + std::string(kCopySuffix);
}

ReplacingCopy::~ReplacingCopy() {
  // After the rename the name no longer belongs to this object, and another run may already have a
  // new copy under it.
  if (!renamed_) host_files_.Discard(copy_);
}

void ReplacingCopy::Write(std::int64_t offset, std::span<const char> bytes) {
  if (auto error = lock_->Platform().WriteAt(offset, bytes)) {
    throw FileError::Refused("write", copy_.string(), copy_.string(), error.message());
  }
}

void ReplacingCopy::CopyFrom(platform::File& from, std::int64_t length,
                             const std::string& from_name) {
  std::string block(kPacketBlock, '\0');
  for (std::int64_t done = 0; done < length;) {
    // The last block is cut to what is left: for 150000 bytes the requests are 65536, 65536 and
    // 18928. A shorter read is fine, as the next one starts at `done`.
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(kPacketBlock, length - done));
    std::size_t got = 0;
    if (auto error = from.ReadAt(done, std::span<char>(block.data(), want), got)) {
      throw FileError(from_name + ": " + error.message());
    }
    // A source shorter than `length` would otherwise keep the loop going for ever.
    if (got == 0) throw FileError(from_name + ": ended while it was copied");
    Write(done, std::span<const char>(block.data(), got));
    done += std::int64_t(got);
  }
}

// Belongs before RenameOver, so that the final name does not come to stand for bytes that are not
// yet on the disk.
void ReplacingCopy::Sync() {
  if (auto error = lock_->Platform().Sync()) {
    throw FileError::Refused("sync", copy_.string(), copy_.string(), error.message());
  }
}

void ReplacingCopy::RenameOver() {
  if (auto error = host_files_.TryRename(copy_, host_, true)) {
    throw FileError::Refused("rename", copy_.string(), copy_.string(), error.message(),
                             "over " + host_.string());
  }
  // Set before the folder sync, whose failure is ignored because the new file is already in place.
  renamed_ = true;
  (void)host_files_.TrySyncFolder(host_.parent_path());
}

// The length is taken once, so bytes appended later are not seen through this view.
BoardFileView::BoardFileView(toolkit::BoardFile& file) : file_(file), size_(file.Length()) {}

std::error_code BoardFileView::ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) {
  // With a size of 100, a read of 64 bytes at offset 90 gets 10; an offset at or past the end gets
  // 0 and no error.
  std::int64_t left = std::max<std::int64_t>(size_ - offset, 0);
  got = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t(out.size())));
  if (got == 0) return {};
  // Offsets here start at 0, board file positions at 1.
  file_.Seek(offset + 1);
  std::string bytes = file_.ReadBytes(got);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return {};
}

std::error_code BoardFileView::WriteAt(std::int64_t, std::span<const char>) {
  return std::make_error_code(std::errc::bad_file_descriptor);
}

std::error_code BoardFileView::Size(std::int64_t& size) {
  size = size_;
  return {};
}

// Writes are refused, so there is nothing to flush.
std::error_code BoardFileView::Sync() { return {}; }

}  // namespace fido
