// quorl --check: what a run would find on the board, gathered while the run's own code reads
// it on a file system that keeps every change in memory (platform/dry_run_file_system.h).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_path.h"
#include "platform/dry_run_file_system.h"
#include "toolkit/files.h"

namespace report {

class RunCheck {
 public:
  RunCheck(toolkit::Files& files, const platform::DryRunFileSystem& dry_run,
           platform::DosPaths::Environment environment);
  RunCheck(const RunCheck&) = delete;
  RunCheck& operator=(const RunCheck&) = delete;

  // The drive mapping, then each file the run read or looked for, one a line: its DOS name,
  // its host path and what the run found. `main_directory` is the board's, as syspaths.cfg
  // gives it (blank before it is read).
  std::string Lines(const std::string& main_directory) const;

 private:
  struct Input {
    std::string dos_name;
    std::string host_path;
    toolkit::Files::Finding finding;
  };
  void Found(std::string_view dos_name, toolkit::Files::Finding finding);
  std::string DriveLines(const std::string& main_directory) const;
  std::string Status(const Input& input) const;

  toolkit::Files& files_;
  const platform::DryRunFileSystem& dry_run_;
  platform::DosPaths::Environment environment_;
  std::vector<Input> inputs_;  // in the order the run first named them
  std::unordered_map<std::string, std::size_t> by_host_path_;
};

}  // namespace report
