// The licence, named by every program after its version.
#pragma once

#include <string_view>

namespace toolkit {

inline constexpr std::string_view kLicence =
    "Copyright (c) 2026 the KOVA board utilities developers.\n"
    "MIT License: free to use, copy, change and share, with no warranty.\n";

}  // namespace toolkit
