// The percentage line of a pass over a file: how much of the file's bytes the pass has
// taken, drawn again only when the rounded percentage changes.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "toolkit/console.h"

namespace report {

// Bytes of the file taken by one unit of the pass.
inline constexpr std::int64_t kByteUnit = 1;
inline constexpr std::int64_t kWordUnit = 2;  // a client's subscription file: 16-bit numbers

class PassProgress {
 public:
  // The line is `label` and then the percentage, at the row and column; `file_length` is the
  // file's length in bytes and each unit passed is `unit_bytes` of it.
  PassProgress(toolkit::Console& console, int row, int column, std::string label,
               std::int64_t file_length, std::int64_t unit_bytes);
  // `units` of the file are done.
  void Show(std::int64_t units) {
    float percent = static_cast<float>(units) / units_per_percent_;
    if (std::round(percent) == shown_) return;
    Draw(percent);
  }

 private:
  void Draw(float percent);
  toolkit::Console& console_;
  int row_, column_;
  std::string label_;
  float units_per_percent_;
  double shown_ = NAN;
};

}  // namespace report
