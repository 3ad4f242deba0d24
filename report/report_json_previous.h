// The previous run's quorl.json of the network, read beside the run's own work: its format is
// told at once, the rest is read on a thread of its own and taken when the run compares.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "report/report_json.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/host_files.h"
#include "toolkit/work_queue.h"

namespace report {

class PreviousJson {
 public:
  // Opens `name` and reads the format it begins with: a file of that name that is not a
  // report of this program stops the run here, before anything is written, and stays. The
  // rest is read from now on, on a thread where the process has a core to spare, else when
  // taken.
  PreviousJson(toolkit::Files& files, const std::string& name, int network);
  // A run that stops lets the reading go: it ends at its next block.
  ~PreviousJson() = default;
  PreviousJson(const PreviousJson&) = delete;
  PreviousJson& operator=(const PreviousJson&) = delete;

  // The previous report, with a way to read it again; nothing when there is none or it is
  // another network's. A fault found in it (not ours after all, a refused read) is thrown here.
  // Once only.
  std::optional<Previous> Take();

  // The fault of a quorl.json that is not one of ours, found at `error`.
  toolkit::Fatal NotOurs(const JsonError& error) const;

 private:
  void Read();

  toolkit::HostFiles host_files_;
  const std::string name_;
  const std::filesystem::path host_;
  const int network_;
  std::shared_ptr<platform::File> file_;  // none when there is no such file
  std::optional<PreviousReport> read_;
  std::atomic<bool> stop_ = false;
  std::optional<toolkit::WorkerThreads> thread_;  // last: it ends before what it uses goes
};

}  // namespace report
