// The files a run's end removes or replaces (the work file, the old reports), held open across
// it and let go beside the run: the system frees a file's bytes in memory and its room on the
// disk when its last name and last hold go, tens of milliseconds for a large board's, and the
// run need not wait for that one file after another while it syncs and renames.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "toolkit/host_files.h"
#include "toolkit/work_queue.h"

namespace report {

class ReplacedFiles {
 public:
  // `beside`: on a thread of its own; else nothing is held, and each file is freed where it
  // is removed or replaced, on the caller's thread.
  ReplacedFiles(toolkit::HostFiles host_files, bool beside);
  // Waits until every file held is let go; never throws.
  ~ReplacedFiles();
  ReplacedFiles(const ReplacedFiles&) = delete;
  ReplacedFiles& operator=(const ReplacedFiles&) = delete;

  // Holds the file at `host`, when it is there, until LetGo: removing it, or renaming
  // another over it, then only takes its name. Only a help: a file that cannot be held is
  // freed where it goes, as without.
  void Hold(const std::filesystem::path& host);
  // Lets go of the files held so far.
  void LetGo();

 private:
  toolkit::HostFiles host_files_;
  std::vector<std::unique_ptr<platform::File>> held_;
  toolkit::BoundedQueue<std::unique_ptr<platform::File>> let_go_{4};
  std::optional<toolkit::WorkerThreads> thread_;  // last: it ends before what it uses goes
};

}  // namespace report
