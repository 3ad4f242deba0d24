/*
 * Hands out line numbers from a fixed range, with one busy flag per line under one mutex. Take
 * sets the first clear flag, and Give clears it again.
 */
#include "line/serve/line_table.h"

#include <algorithm>

namespace line::serve {

// Both ends count: 1 to 2 makes two flags, and a last below first makes none.
LineTable::LineTable(std::int16_t first, std::int16_t last)
    : first_(first), busy_(static_cast<std::size_t>(std::max(0, last - first + 1)), false) {}

std::optional<std::int16_t> LineTable::Take() {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < busy_.size(); ++i) {
    if (!busy_[i]) {
      busy_[i] = true;
      return static_cast<std::int16_t>(first_ + static_cast<int>(i));
    }
  }
  return std::nullopt;
}

void LineTable::Give(std::int16_t line) {
  std::lock_guard lock(mutex_);
  int index = line - first_;
  if (index >= 0 && static_cast<std::size_t>(index) < busy_.size()) {
    busy_[static_cast<std::size_t>(index)] = false;
  }
}

// Reserves nothing: another call may take the line before the answer is used.
bool LineTable::AnyFree() const {
  std::lock_guard lock(mutex_);
  return std::find(busy_.begin(), busy_.end(), false) != busy_.end();
}

int LineTable::busy() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count(busy_.begin(), busy_.end(), true));
}

}  // namespace line::serve
