// The files a command makes for itself beside other programs' files (temporary files and
// journals in netdir and the inbound): made so that nothing standing in their place is written
// through, and found again after a run that was killed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace fido {

// Removes the temporary files named PREFIX-<process>.tmp in `folder` whose process no longer
// runs: what a killed run of this program left. Returns how many it removed; a refused
// removal is a toolkit::FileError naming the file.
int RemoveTemporariesOfDeadRuns(platform::FileSystem& file_system,
                                const std::filesystem::path& folder, std::string_view prefix);

// The name of this run's temporary file in `folder`: PREFIX-<process>.tmp.
std::filesystem::path TemporaryOfThisRun(const std::filesystem::path& folder,
                                         std::string_view prefix);

// Creates a file this run makes for itself (a temporary file, a journal) where no file must
// stand: with O_EXCL, so that a link or a file put there by someone else is refused, naming
// it, instead of written through. A regular file of a dead run of ours under the same name
// (`stale_ours`) is removed first.
std::unique_ptr<platform::File> CreateOwnFile(platform::FileSystem& file_system,
                                              const std::filesystem::path& path,
                                              const std::string& what, bool stale_ours);

}  // namespace fido
