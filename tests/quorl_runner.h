// Runs quorl in this process on a built board, with an in-memory screen and a fixed clock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/terminal.h"
#include "tests/board_builder.h"

namespace testing_support {

struct QuorlResult {
  int status = -1;
  std::string out, errors;
  std::vector<std::string> screen;  // rows 1 to 25 as the run left them
};

QuorlResult RunQuorlOn(const BoardBuilder& board, const std::vector<std::string>& arguments,
                       platform::FileSystem* file_system = nullptr,
                       std::vector<std::pair<std::string, std::string>> environment = {});

// The files directly in a folder, by name.
std::vector<std::string> FileNames(const std::filesystem::path& folder);

}  // namespace testing_support
