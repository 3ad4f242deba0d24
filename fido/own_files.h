// The files a command makes for itself beside other programs' files (temporary files and
// journals in netdir and the inbound): made so that nothing standing in their place is written
// through, and found again after a run that was killed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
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

// toolkit::HostFiles::CreateNew, as the platform's file.
std::unique_ptr<platform::File> CreateOwnFile(toolkit::HostFiles host,
                                              const std::filesystem::path& path,
                                              const std::string& what, bool stale_ours);

}  // namespace fido
