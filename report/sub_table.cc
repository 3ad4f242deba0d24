#include "report/sub_table.h"

#include <algorithm>
#include <numeric>

#include "toolkit/text.h"

namespace report {

namespace {
constexpr std::int32_t kDenseNumbers = 65536;
}

std::string NodeMarker(std::int16_t node) { return "@" + toolkit::IntToText(node) + " "; }

void SubTable::Reset(std::size_t count) {
  count_ = 0;
  numbers_.assign(count + 1, 0);
  stamp_.assign(count + 1, 0);
  marks_.clear();
  sessions_.clear();
  marked_before_.clear();
  resumed_ = false;
  lists_current_ = false;
  by_number_.clear();
  sorted_numbers_.clear();
  dense_start_.clear();
}

std::string SubTable::CarriedBy(std::size_t entry) const {
  std::string text;
  for (std::int16_t node : Carriers(entry)) text += NodeMarker(node);
  return text;
}

void SubTable::BuildIndex() {
  by_number_.resize(count_);
  std::iota(by_number_.begin(), by_number_.end(), 1u);
  std::stable_sort(by_number_.begin(), by_number_.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return numbers_[a] < numbers_[b]; });
  sorted_numbers_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) sorted_numbers_[i] = numbers_[by_number_[i]];
  dense_start_.resize(kDenseNumbers + 1);
  auto it = sorted_numbers_.begin();
  for (std::int32_t n = 0; n <= kDenseNumbers; ++n) {
    it = std::lower_bound(it, sorted_numbers_.end(), n);
    dense_start_[static_cast<std::size_t>(n)] =
        static_cast<std::uint32_t>(it - sorted_numbers_.begin());
  }
}

std::span<const std::uint32_t> SubTable::EntriesNumbered(std::int32_t number) const {
  std::size_t first = 0, last = 0;
  if (number >= 0 && number < kDenseNumbers && !dense_start_.empty()) {
    first = dense_start_[static_cast<std::size_t>(number)];
    last = dense_start_[static_cast<std::size_t>(number) + 1];
  } else {
    auto range = std::equal_range(sorted_numbers_.begin(), sorted_numbers_.end(), number);
    first = static_cast<std::size_t>(range.first - sorted_numbers_.begin());
    last = static_cast<std::size_t>(range.second - sorted_numbers_.begin());
  }
  return std::span<const std::uint32_t>(by_number_).subspan(first, last - first);
}

void SubTable::BeginSession(std::int16_t node) {
  // A node that had a session before may already hold any entry it marks now.
  marked_before_.clear();
  resumed_ = false;
  for (std::size_t k = 0; k < sessions_.size(); ++k) {
    if (sessions_[k].node != node) continue;
    resumed_ = true;
    std::size_t end = k + 1 < sessions_.size() ? sessions_[k + 1].begin : marks_.size();
    marked_before_.insert(marks_.begin() + static_cast<std::ptrdiff_t>(sessions_[k].begin),
                          marks_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  sessions_.push_back({node, marks_.size()});
}

void SubTable::MarkCarrier(std::size_t entry, std::int16_t node) {
  if (sessions_.empty() || sessions_.back().node != node) BeginSession(node);
  auto session = static_cast<std::uint32_t>(sessions_.size());
  if (stamp_[entry] == session) return;
  stamp_[entry] = session;
  auto id = static_cast<std::uint32_t>(entry);
  if (resumed_ && marked_before_.count(id) > 0) return;
  marks_.push_back(id);
  lists_current_ = false;
}

void SubTable::BuildLists() const {
  // A stable counting sort of the log by entry keeps each entry's nodes in marking order.
  starts_.assign(numbers_.size() + 1, 0);
  for (std::uint32_t entry : marks_) ++starts_[entry + 1];
  for (std::size_t e = 1; e < starts_.size(); ++e) starts_[e] += starts_[e - 1];
  nodes_.resize(marks_.size());
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t k = 0; k < sessions_.size(); ++k) {
    std::size_t end = k + 1 < sessions_.size() ? sessions_[k + 1].begin : marks_.size();
    for (std::size_t m = sessions_[k].begin; m < end; ++m) {
      nodes_[next[marks_[m]]++] = sessions_[k].node;
    }
  }
  lists_current_ = true;
}

std::span<const std::int16_t> SubTable::Carriers(std::size_t entry) const {
  if (!lists_current_) BuildLists();
  return std::span<const std::int16_t>(nodes_).subspan(starts_[entry],
                                                       starts_[entry + 1] - starts_[entry]);
}

void SubTable::MarkNumber(std::int32_t number, std::int16_t node) {
  for (std::uint32_t entry : EntriesNumbered(number)) MarkCarrier(entry, node);
}

}  // namespace report
