// Helpers of the library fuzz targets: one input cut into several files, and the rule that
// only the toolkit's own two ways of stopping may end a call early.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/errors.h"

namespace fuzzing {

// `count` parts split at the byte pair 0xFF 0xFE, so the fuzzer can size each on its own; the
// last part keeps any further pairs.
inline std::vector<std::string> SplitParts(std::string_view input, std::size_t count) {
  std::vector<std::string> parts(count);
  std::size_t part = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (part + 1 < count && input.compare(i, 2, "\xff\xfe") == 0) {
      ++part;
      ++i;
      continue;
    }
    parts[part].push_back(input[i]);
  }
  return parts;
}

// Runs `body`. A fatal message or a refused file operation is an answer the toolkit may give to
// bad bytes; any other exception escapes and is a finding.
template <typename Body>
void RunAllowingToolkitErrors(Body body) {
  try {
    body();
  } catch (const toolkit::Fatal&) {
  } catch (const toolkit::FileError&) {
  }
}

// Stops the target when a property of the result does not hold.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace fuzzing
