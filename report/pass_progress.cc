#include "report/pass_progress.h"

#include "toolkit/text.h"

namespace report {

PassProgress::PassProgress(toolkit::Console& console, int row, int column, std::string label,
                           std::int64_t file_length, std::int64_t unit_bytes)
    : console_(console),
      row_(row),
      column_(column),
      label_(std::move(label)),
      units_per_percent_(static_cast<float>(file_length) /
                         (100.0f * static_cast<float>(unit_bytes))) {}

void PassProgress::Draw(float percent) {
  shown_ = std::round(percent);
  console_.Progress(row_, column_, label_, toolkit::NumberPicture(percent, 3) + "%");
}

}  // namespace report
