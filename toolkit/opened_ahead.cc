#include "toolkit/opened_ahead.h"

#include <algorithm>
#include <cstring>

#include "platform/process.h"

namespace toolkit {

namespace {
// Files held open ahead of the scan: enough that it never waits, few enough for any limit on
// open files.
constexpr std::size_t kAhead = 32;
// An open, the look at its length and the read-ahead hint take about as long as the scan's
// read of the file: with one opener the scan waits for each file in turn, and each wait is a
// sleep and a wake-up in the system. Two keep it ahead, where there are cores for them.
constexpr std::size_t kMostOpeners = 2;
// A file read whole ahead is one read less for the scan and one more for an opener: two
// openers keep up with that, one alone would leave the scan waiting for each file. One
// opener leaves the reads to the scan, and each side then does about half of the work.
constexpr std::size_t kOpenersToReadWhole = 2;

// The bytes of a file read whole when it was opened, as the file to be read: as long as it was
// then, like any file opened only to read.
class ReadWhole final : public platform::File {
 public:
  explicit ReadWhole(std::string bytes) : bytes_(std::move(bytes)) {}
  std::error_code ReadAt(std::int64_t offset, std::span<char> out, std::size_t& got) override {
    got = 0;
    if (offset < 0 || offset >= std::int64_t(bytes_.size())) return {};
    const auto at = static_cast<std::size_t>(offset);
    got = std::min(out.size(), bytes_.size() - at);
    std::memcpy(out.data(), bytes_.data() + at, got);
    return {};
  }
  std::error_code WriteAt(std::int64_t, std::span<const char>) override {
    return std::make_error_code(std::errc::bad_file_descriptor);  // opened only to read
  }
  std::error_code Size(std::int64_t& size) override {
    size = std::int64_t(bytes_.size());
    return {};
  }
  std::error_code Sync() override { return {}; }
  std::int64_t SizeAtOpen() const override { return std::int64_t(bytes_.size()); }

 private:
  std::string bytes_;
};

// The whole of a file no longer than `up_to` bytes, or nothing (longer, of unknown length, not
// all in memory, or a read that failed or came short: the scan then reads the file itself).
// A file that is not in memory is left for the disk to bring in: an opener that waited for
// each would keep only as many reads in flight as there are openers.
std::unique_ptr<platform::File> ReadWholeIfSmall(platform::File& file, std::int64_t up_to) {
  const std::int64_t size = file.SizeAtOpen();
  if (size <= 0 || size > up_to) return nullptr;
  auto bytes = std::string(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  if (file.ReadInMemoryAt(0, bytes, got) || got != bytes.size()) return nullptr;
  return std::make_unique<ReadWhole>(std::move(bytes));
}

}  // namespace

OpenedAhead::OpenedAhead(platform::FileSystem& file_system, std::vector<std::string> paths,
                         std::vector<bool> listed_absent, bool threaded,
                         std::int64_t read_whole_up_to)
    : file_system_(file_system),
      paths_(std::move(paths)),
      listed_absent_(std::move(listed_absent)),
      threaded_(threaded),
      read_whole_up_to_(read_whole_up_to) {
  if (!threaded_) return;
  openers_ = std::clamp<std::size_t>(platform::UsableCores() - 1, 1, kMostOpeners);
  for (std::size_t k = 0; k < openers_; ++k) {
    opened_.push_back(std::make_unique<BoundedQueue<Slot>>(kAhead / openers_));
  }
  threads_.emplace(
      openers_, [this](std::size_t opener) { Work(opener); },
      [this] {
        for (auto& queue : opened_) queue->Cancel();
      });
}

// A failure here (memory running out) only ends the opening ahead: the scan then opens each
// file itself and meets the failure there, on its own thread.
void OpenedAhead::Work(std::size_t opener) {
  BoundedQueue<Slot>& opened = *opened_[opener];
  std::size_t to_open = 0;  // the paths before this one that are opened, by any opener
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (listed_absent_[i]) continue;  // answered from the listing
    if (to_open++ % openers_ != opener) continue;
    const std::string& path = paths_[i];
    // Read before the open: a change made while the open goes on makes it stale too.
    Slot slot{{}, changes_.load()};
    slot.opened.file = file_system_.Open(std::filesystem::path(path),
                                         {.access = platform::Access::kRead}, slot.opened.error);
    if (slot.opened.file && read_whole_up_to_ > 0 && openers_ >= kOpenersToReadWhole) {
      if (auto whole = ReadWholeIfSmall(*slot.opened.file, read_whole_up_to_)) {
        slot.opened.file = std::move(whole);  // its descriptor closed here, not by the scan
      }
    }
    // The file's reads go in flight now, while those before it are still being read: with a
    // cold cache the scan then finds each one in memory instead of waiting on the disk.
    if (slot.opened.file) slot.opened.file->StartReadIn();
    if (!opened.Push(std::move(slot))) return;
  }
  opened.Close();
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
  std::optional<Slot> slot = opened_[opens_taken_++ % openers_]->Pop();
  if (!slot || slot->changes_before != changes_.load()) return std::nullopt;
  return std::move(slot->opened);
}

}  // namespace toolkit
