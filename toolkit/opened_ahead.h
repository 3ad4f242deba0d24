// Files opened to be read by a thread of their own, in the order a scan asks for them, so that
// the scan finds each one open already: a scan of thousands of small files spends most of its
// time in the system's opens, and they go on side by side with its reading.
//
// A name that the folder's listing, read before the scan, shows absent is not opened at all:
// it is answered absent from the listing.
//
// An open made ahead, and an answer from the listing, hold for the file as it was then. Once
// this program has changed the file system (deleted an empty file, made or renamed one), every
// one made before the change is stale and is not used: the scan then opens the file itself, as
// it would without this.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_system.h"
#include "toolkit/work_queue.h"

namespace toolkit {

class OpenedAhead {
 public:
  // Opens each of `paths` in turn to be read, a few ahead of the one asked for last, on
  // threads of its own when `threaded` (the file system must then take opens from any thread);
  // those that `listed_absent` marks are not opened but answered absent. With
  // `read_whole_up_to` above 0, a file no longer than that is also read whole there and its
  // descriptor closed, so that the scan reads it without a system call.
  OpenedAhead(platform::FileSystem& file_system, std::vector<std::string> paths,
              std::vector<bool> listed_absent, bool threaded, std::int64_t read_whole_up_to = 0);
  // Stops the thread; what it opened and nobody took is closed.
  ~OpenedAhead() = default;
  OpenedAhead(const OpenedAhead&) = delete;
  OpenedAhead& operator=(const OpenedAhead&) = delete;

  struct Opened {
    std::unique_ptr<platform::File> file;  // none when the open failed
    std::error_code error;
    bool listed_absent = false;  // answered from the folder's listing, not opened
  };
  // The open of `path` when it is the next path of the list and still holds, else nothing.
  // The list moves on past a stale open, and stays where it is for another path.
  std::optional<Opened> Take(const std::filesystem::path& path);
  // This program has just changed the file system: every open made so far is stale.
  void Changed() { changes_.fetch_add(1); }

 private:
  struct Slot {
    Opened opened;
    std::uint64_t changes_before;  // the count of changes when the open began
  };
  // The opens of thread `opener`: every openers_-th path to be opened, from its own place.
  void Work(std::size_t opener);

  platform::FileSystem& file_system_;
  const std::vector<std::string> paths_;  // texts: a path of many names is costly to keep
  const std::vector<bool> listed_absent_;
  const bool threaded_;
  const std::int64_t read_whole_up_to_;
  std::size_t openers_ = 0;  // threads that open, one per core beside the scan's, a few at most
  std::size_t taken_ = 0;        // the scan's thread alone
  std::size_t opens_taken_ = 0;  // of the paths to be opened; the scan's thread alone
  std::atomic<std::uint64_t> changes_{0};
  // One queue per opener: the scan takes from each in turn, so the order of paths holds.
  std::vector<std::unique_ptr<BoundedQueue<Slot>>> opened_;
  std::optional<WorkerThreads> threads_;  // last: they end before what they use goes
};

}  // namespace toolkit
