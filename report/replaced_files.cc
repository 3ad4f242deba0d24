/*
 * Passes open files from a vector through a bounded queue to one thread, where resetting each
 * pointer is what gives the file up.
 */
#include "report/replaced_files.h"

namespace report {

ReplacedFiles::ReplacedFiles(toolkit::HostFiles host_files, bool beside)
    : host_files_(host_files) {
  if (!beside) return;
  thread_.emplace(
      1,
      [this](std::size_t) {
        while (auto file = let_go_.Pop()) file->reset();
      },
      [this] { let_go_.Cancel(); });
}

ReplacedFiles::~ReplacedFiles() {
  // Files held but not yet handed over are freed here, on the caller's thread; closing the queue
  // then lets the other thread's loop end.
  held_.clear();
  if (!thread_) return;
  let_go_.Close();
  try {
    thread_->Join();
  } catch (...) {  // letting go of a file fails at nothing
  }
}

void ReplacedFiles::Hold(const std::filesystem::path& host) {
  if (!thread_) return;  // let go where it goes
  std::error_code error;
  std::optional<toolkit::HostFile> file =
      host_files_.TryOpen(host, {.access = platform::Access::kRead}, error);
  if (file) held_.push_back(std::move(*file).Release());
}

void ReplacedFiles::LetGo() {
  for (std::unique_ptr<platform::File>& file : held_) let_go_.Push(std::move(file));
  held_.clear();
}

}  // namespace report
