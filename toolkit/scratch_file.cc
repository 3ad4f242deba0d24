#include "toolkit/scratch_file.h"

#include "platform/file_system.h"

namespace toolkit {

ScratchFile::ScratchFile(Files& files, std::string_view dos_name)
    : files_(files),
      dos_name_(dos_name),
      host_path_(platform::WholePath(files.HostPath(dos_name, "open"))) {}

ScratchFile::~ScratchFile() {
  // The run is ending early and has said why; a file that was never made is no news.
  if (!released_) files_.Host().Discard(host_path_);
}

}  // namespace toolkit
