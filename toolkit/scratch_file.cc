#include "toolkit/scratch_file.h"

namespace toolkit {

ScratchFile::ScratchFile(Files& files, std::string_view dos_name)
    : files_(files),
      dos_name_(dos_name),
      host_path_(std::filesystem::absolute(files.HostPath(dos_name, "open"))) {}

ScratchFile::~ScratchFile() {
  // The run is ending early and has said why; a file that was never made is no news.
  if (!released_) files_.FileSystem().Remove(host_path_);
}

}  // namespace toolkit
