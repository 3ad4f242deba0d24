// A file that a run makes for itself (a work file, a report still being written): removed
// when the object goes, however the run ends, unless the run has removed it already or put
// it in place as its result.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "toolkit/files.h"

namespace toolkit {

class ScratchFile {
 public:
  // The host path is fixed now: the current directory may move while the run goes on.
  ScratchFile(Files& files, std::string_view dos_name);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& name() const { return dos_name_; }
  // The run has removed the file or given it its lasting name: nothing is left to remove.
  void Release() { released_ = true; }

 private:
  Files& files_;
  std::string dos_name_;
  std::filesystem::path host_path_;
  bool released_ = false;
};

}  // namespace toolkit
