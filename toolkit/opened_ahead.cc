#include "toolkit/opened_ahead.h"

namespace toolkit {

namespace {
// Files held open ahead of the scan: enough that it never waits, few enough for any limit on
// open files.
constexpr std::size_t kAhead = 32;
}  // namespace

OpenedAhead::OpenedAhead(platform::FileSystem& file_system, std::vector<std::string> paths,
                         std::vector<bool> listed_absent, bool threaded)
    : file_system_(file_system),
      paths_(std::move(paths)),
      listed_absent_(std::move(listed_absent)),
      threaded_(threaded),
      opened_(kAhead) {
  if (threaded_) {
    thread_.emplace(
        1, [this](std::size_t) { Work(); }, [this] { opened_.Cancel(); });
  }
}

// A failure here (memory running out) only ends the opening ahead: the scan then opens each
// file itself and meets the failure there, on its own thread.
void OpenedAhead::Work() {
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (listed_absent_[i]) continue;  // answered from the listing
    const std::string& path = paths_[i];
    // Read before the open: a change made while the open goes on makes it stale too.
    Slot slot{{}, changes_.load()};
    slot.opened.file = file_system_.Open(std::filesystem::path(path),
                                         {.access = platform::Access::kRead}, slot.opened.error);
    // The file's reads go in flight now, while those before it are still being read: with a
    // cold cache the scan then finds each one in memory instead of waiting on the disk.
    if (slot.opened.file) slot.opened.file->StartReadIn();
    if (!opened_.Push(std::move(slot))) return;
  }
  opened_.Close();
}

std::optional<OpenedAhead::Opened> OpenedAhead::Take(const std::filesystem::path& path) {
  if (taken_ >= paths_.size() || paths_[taken_] != path.native()) return std::nullopt;
  std::size_t index = taken_++;
  if (listed_absent_[index]) {
    // The listing was read before any open of the scan, when no change had been counted.
    if (changes_.load() != 0) return std::nullopt;
    return Opened{.file = nullptr,
                  .error = std::make_error_code(std::errc::no_such_file_or_directory),
                  .listed_absent = true};
  }
  if (!threaded_) return std::nullopt;
  std::optional<Slot> slot = opened_.Pop();
  if (!slot || slot->changes_before != changes_.load()) return std::nullopt;
  return std::move(slot->opened);
}

}  // namespace toolkit
