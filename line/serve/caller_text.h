// Texts a caller chose (the name they signed in with, the terminal type their client sent)
// reach the line program's environment and the operator's notes: only their printable bytes
// pass, and only so many, so that no caller can put a line end, an escape sequence or a
// megabyte into either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace line::serve {

inline constexpr std::size_t kMostCallerText = 64;

// The printable ASCII bytes of `text` (blank to tilde), at most kMostCallerText of them.
std::string CleanCallerText(std::string_view text);

}  // namespace line::serve
