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
  slots_.assign(count + 1, {});
  by_number_.clear();
  sorted_numbers_.clear();
  dense_start_.clear();
  session_ = 0;
  session_node_ = 1 << 20;
  nodes_seen_.clear();
}

std::string SubTable::CarriedBy(std::size_t entry) const {
  std::string text;
  for (std::int16_t node : slots_[entry].carriers) text += NodeMarker(node);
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

void SubTable::MarkCarrier(std::size_t entry, std::int16_t node) {
  if (node != session_node_) {
    session_node_ = node;
    ++session_;
    session_resumed_ = !nodes_seen_.insert(node).second;
  }
  Slot& slot = slots_[entry];
  if (slot.stamp == session_) return;
  slot.stamp = session_;
  auto& carriers = slot.carriers;
  if (session_resumed_ && std::find(carriers.begin(), carriers.end(), node) != carriers.end()) {
    return;
  }
  carriers.push_back(node);
}

void SubTable::MarkNumber(std::int32_t number, std::int16_t node) {
  for (std::uint32_t entry : EntriesNumbered(number)) MarkCarrier(entry, node);
}

}  // namespace report
