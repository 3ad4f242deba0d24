#include "report/pass_progress.h"

#include <algorithm>

#include "toolkit/text.h"

namespace report {

PassProgress::PassProgress(toolkit::Console& console, int row, int column, std::string label,
                           std::int64_t file_length, std::int64_t unit_bytes, DrawPace* pace)
    : console_(console),
      pace_(pace != nullptr ? *pace : own_pace_),
      row_(row),
      column_(column),
      label_(std::move(label)),
      units_per_percent_(static_cast<float>(file_length) /
                         (100.0f * static_cast<float>(unit_bytes))) {}

PassProgress::~PassProgress() {
  // The stop check throws, and a destructor must not: the last draw only draws. Should the
  // terminal fail, the run is ending already or finds out at its next draw.
  if (!waits_) return;
  try {
    Draw(StopCheck::kNone);
  } catch (...) {
  }
}

void PassProgress::Draw(StopCheck check) {
  waits_ = false;
  pace_.last = console_.Clock().Steady();
  std::string value = toolkit::NumberPicture(waiting_, 3) + "%";
  if (check == StopCheck::kStop) {
    console_.Progress(row_, column_, label_, value);
  } else {
    console_.DrawProgress(row_, column_, label_, value);
  }
}

void PassProgress::Check(std::int64_t units) {
  constexpr auto kBetweenDraws = std::chrono::milliseconds(50);
  constexpr std::int64_t kUnitsBetweenClockReadings = 4096;
  float percent = static_cast<float>(units) / units_per_percent_;
  if (std::round(percent) != shown_) {
    shown_ = std::round(percent);
    waiting_ = percent;
    waits_ = true;
    // The clock is read once the pass has gone on a while since it was last read (a
    // client's file of a few thousand words reads it once): a draw waits no longer than
    // that much work for it.
    if (clock_read_at_ < 0 || units - clock_read_at_ >= kUnitsBetweenClockReadings) {
      clock_read_at_ = units;
      if (!pace_.last || console_.Clock().Steady() - *pace_.last >= kBetweenDraws) {
        Draw(StopCheck::kStop);
      }
    }
  }
  // The percentage grows with the units, so its rounded value stays until it reaches the next
  // half; a few units of margin cover the rounding of the division.
  double next_half = (shown_ + 0.5) * static_cast<double>(units_per_percent_);
  next_check_ = std::max(units + 1, static_cast<std::int64_t>(next_half) - 2);
}

}  // namespace report
