// The percentage line of a pass over a file: how much of the file's bytes the pass has
// taken, drawn again only when the rounded percentage changes.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "toolkit/console.h"

namespace report {

// Bytes of the file taken by one unit of the pass.
inline constexpr std::int64_t kByteUnit = 1;
inline constexpr std::int64_t kWordUnit = 2;  // a client's subscription file: 16-bit numbers

// When progress was last drawn, by the console's clock: a new percentage is drawn at most 20
// times a second, the first and the last one of a pass always. Passes that follow each other on
// one line share one.
struct DrawPace {
  std::optional<platform::Clock::Instant> last;
};

class PassProgress {
 public:
  // The line is `label` and then the percentage, at the row and column; `file_length` is the
  // file's length in bytes and each unit passed is `unit_bytes` of it.
  PassProgress(toolkit::Console& console, int row, int column, std::string label,
               std::int64_t file_length, std::int64_t unit_bytes, DrawPace* pace = nullptr);
  // Draws the last percentage if it waits, however the pass ends; never throws.
  ~PassProgress();
  PassProgress(const PassProgress&) = delete;
  PassProgress& operator=(const PassProgress&) = delete;
  // `units` of the file are done. Called for every unit: below the next unit at which the
  // rounded percentage can change, nothing is worked out.
  void Show(std::int64_t units) {
    if (units < next_check_) return;
    Check(units);
  }

 private:
  void Check(std::int64_t units);
  enum class StopCheck { kStop, kNone };  // whether a draw looks for a stop first
  void Draw(StopCheck check);
  toolkit::Console& console_;
  DrawPace own_pace_;
  DrawPace& pace_;
  int row_, column_;
  std::string label_;
  float units_per_percent_;
  double shown_ = NAN;
  float waiting_ = 0;  // the percentage not drawn yet
  bool waits_ = false;
  std::int64_t next_check_ = 0;
  std::int64_t clock_read_at_ = -1;  // the units done when the clock was last read
};

}  // namespace report
