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
  // `units` of the file are done. Called for every unit: below the next unit at which the
  // rounded percentage can change, nothing is worked out.
  void Show(std::int64_t units) {
    if (units < next_check_) return;
    Check(units);
  }

 private:
  void Check(std::int64_t units);
  toolkit::Console& console_;
  int row_, column_;
  std::string label_;
  float units_per_percent_;
  double shown_ = NAN;
  std::int64_t next_check_ = 0;
};

}  // namespace report
