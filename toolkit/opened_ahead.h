// Files opened to be read by a thread of their own, in the order a scan asks for them, so that
// the scan finds each one open already: a scan of thousands of small files spends most of its
// time in the system's opens, and they go on side by side with its reading.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace toolkit {

class OpenedAhead {
 public:
  // Opens each of `paths` in turn to be read, a few ahead of the one asked for last. The file
  // system must take opens from any thread.
  OpenedAhead(platform::FileSystem& file_system, std::vector<std::string> paths);
  // Stops the thread; what it opened and nobody took is closed.
  ~OpenedAhead();
  OpenedAhead(const OpenedAhead&) = delete;
  OpenedAhead& operator=(const OpenedAhead&) = delete;

  struct Opened {
    std::unique_ptr<platform::File> file;  // none when the open failed
    std::error_code error;
  };
  // The open of `path` when it is the next path of the list, else nothing (and the list
  // stays where it is).
  std::optional<Opened> Take(const std::filesystem::path& path);

 private:
  void Work();

  platform::FileSystem& file_system_;
  const std::vector<std::string> paths_;  // texts: a path of many names is costly to keep
  std::mutex mutex_;
  std::condition_variable room_, opened_;
  std::vector<std::optional<Opened>> slots_;  // path i is opened into slots_[i % size]
  std::size_t next_ = 0, taken_ = 0;          // paths opened, paths taken
  bool stopping_ = false, thread_waits_ = false, taker_waits_ = false;
  std::thread thread_;
};

}  // namespace toolkit
