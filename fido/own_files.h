// The temporary files a command makes for itself beside other programs' files (in netdir, the
// inbound and the outbound): named after the run's process, so that what a killed run left is
// found again and removed. They are made with toolkit::HostFiles::CreateNew.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "toolkit/host_files.h"

namespace fido {

// Removes the temporary files named PREFIX-<process>.tmp in `folder` whose process no longer
// runs: what a killed run of this program left. Returns how many it removed; a refused
// removal is a toolkit::FileError naming the file.
int RemoveTemporariesOfDeadRuns(toolkit::HostFiles host, const std::filesystem::path& folder,
                                std::string_view prefix);

// The name of this run's temporary file in `folder`: PREFIX-<process>.tmp.
std::filesystem::path TemporaryOfThisRun(const std::filesystem::path& folder,
                                         std::string_view prefix);

}  // namespace fido
