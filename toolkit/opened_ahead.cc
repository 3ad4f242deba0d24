#include "toolkit/opened_ahead.h"

#include "platform/stop_signals.h"

namespace toolkit {

namespace {
// Files held open ahead of the scan: enough that it never waits, few enough for any limit on
// open files.
constexpr std::size_t kAhead = 32;
}  // namespace

OpenedAhead::OpenedAhead(platform::FileSystem& file_system, std::vector<std::string> paths)
    : file_system_(file_system), paths_(std::move(paths)), slots_(kAhead) {
  thread_ = platform::ThreadWithoutStopSignals([this] { Work(); });
}

OpenedAhead::~OpenedAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  thread_.join();
}

void OpenedAhead::Work() {
  for (;;) {
    std::size_t at;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && next_ < paths_.size() && next_ >= taken_ + kAhead) {
        thread_waits_ = true;
        room_.wait(lock);
        thread_waits_ = false;
      }
      if (stopping_ || next_ >= paths_.size()) return;
      at = next_;
    }
    // Slot `at` is this thread's until next_ moves past it.
    Opened opened;
    opened.file = file_system_.Open(std::filesystem::path(paths_[at]),
                                    {.access = platform::Access::kRead}, opened.error);
    // The file's reads go in flight now, while those before it are still being read: with a
    // cold cache the scan then finds each one in memory instead of waiting on the disk.
    if (opened.file) opened.file->StartReadIn();
    bool wake;
    {
      std::lock_guard lock(mutex_);
      slots_[at % kAhead] = std::move(opened);
      next_ = at + 1;
      wake = taker_waits_;
    }
    if (wake) opened_.notify_one();
  }
}

std::optional<OpenedAhead::Opened> OpenedAhead::Take(const std::filesystem::path& path) {
  std::optional<Opened> opened;
  bool wake;
  {
    std::unique_lock lock(mutex_);
    if (taken_ >= paths_.size() || paths_[taken_] != path.native()) return std::nullopt;
    while (next_ <= taken_) {
      taker_waits_ = true;
      opened_.wait(lock);
      taker_waits_ = false;
    }
    opened = std::move(slots_[taken_ % kAhead]);
    slots_[taken_ % kAhead].reset();
    ++taken_;
    // Woken for half the room at once, to open many in a row.
    wake = thread_waits_ && next_ - taken_ <= kAhead / 2;
  }
  if (wake) room_.notify_one();
  return opened;
}

}  // namespace toolkit
