/*
 * Copies a text's printable bytes; the bytes it drops do not count toward the limit.
 */
#include "line/serve/caller_text.h"

namespace line::serve {

std::string CleanCallerText(std::string_view text) {
  std::string clean;
  for (char c : text) {
    if (clean.size() == kMostCallerText) break;
    if (c >= ' ' && c <= '~') clean.push_back(c);
  }
  return clean;
}

}  // namespace line::serve
