#include "report/sub_table.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "toolkit/text.h"
#include "toolkit/work_queue.h"

namespace report {

namespace {
// One place for each value of a std::uint16_t, so MarkNumbersFrom can index dense_ without a range
// check.
constexpr std::int32_t kDenseNumbers = 65536;
constexpr std::size_t kNodes = 65536;
// Shifts a node to an index from 0: node -32768 has slot 0, node 32767 slot 65535.
constexpr std::int32_t kNodeBias = 32768;

bool IsDense(std::int32_t number) { return number >= 0 && number < kDenseNumbers; }
}  // namespace

std::string NodeMarker(std::int16_t node) { return "@" + toolkit::IntToText(node) + " "; }

void SubTable::Reset(std::size_t /* the entries: numbered as they come */) {
  count_ = 0;
  stretches_.clear();
  numbered_ = 0;
  own_node_ = 0;
  dense_.clear();
  numbers_in_order_ = true;
  sorted_other_numbers_.clear();
  other_present_.clear();
  other_marked_.clear();
  other_lists_.clear();
  lists_.assign(1, List{});
  later_lists_.clear();
  for (Pool& pool : pools_) pool = {};
  for (auto& part : run_parts_) part.reset();
  marking_ = {};
  has_marked_.assign(kNodes, false);
  by_number_.clear();
  sorted_numbers_.clear();
}

void SubTable::SetSubNumber(std::size_t entry, std::int32_t number) {
  if (entry <= numbered_) throw std::logic_error("sub numbers set out of order");
  while (numbered_ + 1 < entry) SetSubNumber(numbered_ + 1, 0);
  const bool goes_on =
      !stretches_.empty() && std::int64_t(stretches_.back().first_number) +
                                     std::int64_t(entry - stretches_.back().first) ==
                                 number;
  if (!goes_on) stretches_.push_back({static_cast<std::uint32_t>(entry), number});
  numbered_ = entry;
}

void SubTable::SetSubNumbers(std::size_t entry, std::int32_t number, std::size_t count) {
  if (count == 0) return;
  // The first goes on from the stretch before or begins one; the others go on from it.
  SetSubNumber(entry, number);
  numbered_ = entry + count - 1;
}

std::size_t SubTable::StretchOf(std::size_t entry) const {
  auto after = std::upper_bound(stretches_.begin(), stretches_.end(), entry,
                                [](std::size_t e, const Stretch& s) { return e < s.first; });
  return static_cast<std::size_t>(after - stretches_.begin()) - 1;
}

std::int32_t SubTable::SubNumber(std::size_t entry) const {
  if (entry == 0 || entry > numbered_) return 0;
  const Stretch& stretch = stretches_[StretchOf(entry)];
  return static_cast<std::int32_t>(std::int64_t(stretch.first_number) +
                                   std::int64_t(entry - stretch.first));
}

void SubTable::BuildIndex() {
  // Through the stretches, not entry by entry: a list of ranges has a few per line.
  dense_.assign(kDenseNumbers, kAbsent);
  numbers_in_order_ = true;
  std::int64_t before = INT64_MIN;
  std::int64_t low = 0, high = -1;  // of the numbers outside the dense range
  auto other = [&](std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    if (high < low) low = from, high = to - 1;
    low = std::min(low, from);
    high = std::max(high, to - 1);
  };
  ForEachNumberSpan([&](std::int64_t from, std::int64_t to) {
    if (from < before) numbers_in_order_ = false;
    before = to - 1;
    const std::int64_t dense_from = std::max<std::int64_t>(from, 0);
    const std::int64_t dense_to = std::min<std::int64_t>(to, kDenseNumbers);
    if (dense_from < dense_to) {
      std::fill(dense_.begin() + dense_from, dense_.begin() + dense_to, kNoList);
    }
    other(from, std::min<std::int64_t>(to, 0));
    other(std::max<std::int64_t>(from, kDenseNumbers), to);
  });
  std::size_t dense_held =
      static_cast<std::size_t>(std::count(dense_.begin(), dense_.end(), kNoList));
  lists_.reserve(lists_.size() + dense_held);
  for (std::uint32_t& index : dense_) {
    if (index == kAbsent) continue;
    index = static_cast<std::uint32_t>(lists_.size());
    lists_.emplace_back();
  }
  sorted_other_numbers_.clear();
  other_present_.clear();
  other_marked_.clear();
  if (high < low) return;
  // A bit per number over the span of the other numbers, when that costs no more than a byte
  // per entry, tells the report which of them were marked without asking the map for each.
  bool spans_few = high - low < 8 * std::int64_t(count_);
  other_low_ = low;
  if (spans_few) other_marked_.assign(static_cast<std::size_t>((high - low) / 64 + 1), 0);
  if (numbers_in_order_) return;
  // Out of order: the numbers held in such bits (the usual list, a few numbers out of place),
  // else in a sorted copy of them.
  if (spans_few) {
    other_present_.assign(static_cast<std::size_t>((high - low) / 64 + 1), 0);
    ForEachNumber([&](std::size_t, std::int32_t number) {
      if (IsDense(number)) return;
      auto bit = static_cast<std::uint64_t>(number - low);
      other_present_[bit / 64] |= std::uint64_t(1) << (bit % 64);
    });
    return;
  }
  ForEachNumber([&](std::size_t, std::int32_t number) {
    if (!IsDense(number)) sorted_other_numbers_.push_back(number);
  });
  std::sort(sorted_other_numbers_.begin(), sorted_other_numbers_.end());
}

bool SubTable::HoldsOtherNumber(std::int32_t number) const {
  if (numbers_in_order_) {
    // In order, the stretches are too: the last that begins at or below the number holds it
    // when it reaches that far (or a later stretch begins with it again).
    const std::size_t used = std::min(count_, numbered_);
    auto after =
        std::upper_bound(stretches_.begin(), stretches_.end(), number,
                         [](std::int32_t n, const Stretch& s) { return n < s.first_number; });
    if (after == stretches_.begin()) return false;
    const std::size_t k = static_cast<std::size_t>(after - stretches_.begin()) - 1;
    if (stretches_[k].first > used) return false;
    const std::size_t end = std::min(StretchEnd(k), used + 1);
    return std::int64_t(number) - stretches_[k].first_number <
           std::int64_t(end - stretches_[k].first);
  }
  if (!other_present_.empty()) {
    std::int64_t bit = std::int64_t(number) - other_low_;
    if (bit < 0 || bit / 64 >= std::int64_t(other_present_.size())) return false;
    auto at = static_cast<std::uint64_t>(bit);
    return (other_present_[at / 64] >> (at % 64)) & 1;
  }
  return std::binary_search(sorted_other_numbers_.begin(), sorted_other_numbers_.end(), number);
}

// Unlike ListOf, this may add to the map: the first mark of a held number above or below the
// table's range enters it there with kNoList, and Mark then puts the real index through the
// returned pointer.
std::uint32_t* SubTable::ListSlot(std::int32_t number) {
  if (IsDense(number)) {
    std::uint32_t* slot = dense_.empty() ? nullptr : &dense_[static_cast<std::size_t>(number)];
    return slot != nullptr && *slot != kAbsent ? slot : nullptr;
  }
  if (auto known = other_lists_.find(number); known != other_lists_.end()) return &known->second;
  bool held = HoldsOtherNumber(number);
  if (!held) return nullptr;
  // A held number lies between the lowest and highest that BuildIndex saw, so its bit is in range.
  // ListOf relies on the bit: without it the map entry would never be found.
  if (!other_marked_.empty()) {
    auto bit = static_cast<std::uint64_t>(std::int64_t(number) - other_low_);
    other_marked_[bit / 64] |= std::uint64_t(1) << (bit % 64);
  }
  return &other_lists_.emplace(number, kNoList).first->second;
}

// A number outside the table's range gives kNoList whether it is unmarked or not held at all; only
// the table tells the two apart.
std::uint32_t SubTable::ListOf(std::int32_t number) const {
  if (IsDense(number)) {
    return dense_.empty() ? kAbsent : dense_[static_cast<std::size_t>(number)];
  }
  if (!other_marked_.empty()) {
    std::int64_t bit = std::int64_t(number) - other_low_;
    if (bit < 0 || bit / 64 >= std::int64_t(other_marked_.size())) return kNoList;
    auto at = static_cast<std::uint64_t>(bit);
    if (((other_marked_[at / 64] >> (at % 64)) & 1) == 0) return kNoList;
  }
  auto known = other_lists_.find(number);
  return known == other_lists_.end() ? kNoList : known->second;
}

std::uint32_t SubTable::NewBlock(std::size_t pool) {
  constexpr std::uint32_t kPart = 1u << kPoolShift;
  Pool& from = pools_[pool];
  if (from.used % kPart == 0) from.parts.push_back(std::make_unique_for_overwrite<Block[]>(kPart));
  // The 65,537th block of pool 2 gets 65536 * 8 + 2 = 524290, which BlockAt splits back into pool
  // 2, part 1, place 0.
  return from.used++ << kPoolBits | static_cast<std::uint32_t>(pool);
}

bool SubTable::Holds(const List& list, std::int16_t node) const {
  bool held = false;
  ForEachRun(list, [&](std::uint32_t run) { held = held || NodeOfRun(run) == node; });
  return held;
}

void SubTable::MoveTailToBlock(List& list, std::size_t pool) {
  std::uint32_t block = NewBlock(pool);
  BlockAt(block) = {list.tail, 0};
  if (list.first == kNoBlock) {
    list.first = block;
  } else {
    BlockAt(list.last).next = block;
  }
  list.last = block;
  list.used = 0;
}

SubTable::Marking SubTable::StartMarking(std::int16_t node) {
  if (marking_.run == 0 || marking_.node != node) {
    // A node that marked before may already hold any number it marks now.
    auto slot = static_cast<std::size_t>(std::int32_t(node) + kNodeBias);
    // Every run is a client line of net.1 at least: four thousand million of them is a file
    // no board has.
    static_assert(std::uint64_t(kRunParts) << kRunPartBits == std::uint64_t(1) << 32);
    if (marking_.run == UINT32_MAX) throw std::length_error("more runs of marks than counted");
    const std::uint32_t run = marking_.run + 1;
    auto& part = run_parts_[run >> kRunPartBits];
    if (!part) {
      part = std::make_unique_for_overwrite<std::int16_t[]>(std::size_t(1) << kRunPartBits);
    }
    part[run & ((1u << kRunPartBits) - 1)] = node;
    marking_ = {node, run, static_cast<bool>(has_marked_[slot])};
    has_marked_[slot] = true;
  }
  return marking_;
}

void SubTable::Mark(std::uint32_t& slot, const Marking& marking, std::size_t pool) {
  if (slot == kNoList) {
    slot = static_cast<std::uint32_t>(later_lists_.size()) | kLaterList;
    later_lists_.emplace_back();
  }
  MarkList(ListAt(slot), marking, pool);
}

void SubTable::MarkList(List& list, const Marking& marking, std::size_t pool) {
  // In one run nobody else adds to a list: the node holds it when its run was the last to add.
  if (list.size > 0 &&
      (list.last_run == marking.run || (marking.resumed && Holds(list, marking.node)))) {
    return;
  }
  std::uint32_t distance = marking.run - list.last_run;
  while (distance >= 0x80) {
    PutByte(list, static_cast<std::uint8_t>(distance | 0x80), pool);
    distance >>= 7;
  }
  PutByte(list, static_cast<std::uint8_t>(distance), pool);
  ++list.size;
  list.last_run = marking.run;
  list.last_node = marking.node;
  if (marking.node == own_node_) list.own = true;
}

void SubTable::BeginThreadedMarks() {
  if (threaded_marks_) toolkit::BrokenThreadRule("two threaded markers of one sub table");
  if (dense_.empty()) toolkit::BrokenThreadRule("threaded marks before the sub table's index");
  threaded_marks_ = true;
}

void SubTable::MarkNumber(std::int32_t number, std::int16_t node) {
  if (threaded_marks_) toolkit::BrokenThreadRule("a sub table marked while threads mark it");
  const Marking marking = StartMarking(node);
  // Numbers of the client range straight from their table.
  std::uint32_t* slot = IsDense(number) && !dense_.empty()
                            ? &dense_[static_cast<std::size_t>(number)]
                            : ListSlot(number);
  if (slot == nullptr || *slot == kAbsent) return;
  Mark(*slot, marking);
}

void SubTable::MarkNumbersFrom(std::size_t pool, std::span<const std::uint16_t> numbers,
                               const Marking& marking) {
  // Every number of the client range that the list holds has its list from BuildIndex on
  // (BeginThreadedMarks makes sure of it), so threads that mark at once never add one. A run
  // of marks touches lists all over the table; asked for a few marks ahead, they are in the
  // cache when the mark comes.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i + kAhead < numbers.size()) {
      std::uint32_t ahead = dense_[numbers[i + kAhead]];
      if (ahead != kAbsent) __builtin_prefetch(&lists_[ahead], 1);
    }
    std::uint32_t slot = dense_[numbers[i]];
    if (slot != kAbsent) MarkList(lists_[slot], marking, pool);
  }
}

const SubTable::List* SubTable::ListOfEntry(std::size_t entry) const {
  return ListOfNumber(SubNumber(entry));
}

const SubTable::List* SubTable::ListOfNumber(std::int32_t number) const {
  std::uint32_t index = ListOf(number);
  if (index == kAbsent || index == kNoList) return nullptr;
  return &ListAt(index);
}

SubTable::Summary SubTable::SummarizeNumber(std::int32_t number) const {
  const List* list = ListOfNumber(number);
  if (list == nullptr) return {};
  return {list->size, list->last_node, list->own};
}

void SubTable::CarriersOf(std::size_t entry, std::vector<std::int16_t>& nodes) const {
  nodes.clear();
  ForEachCarrier(entry, [&nodes](std::int16_t node) { nodes.push_back(node); });
}

std::vector<std::int16_t> SubTable::Carriers(std::size_t entry) const {
  std::vector<std::int16_t> nodes;
  CarriersOf(entry, nodes);
  return nodes;
}

// Nodes 12 and then 1 give "@12 @1 ", in order of marking.
std::string SubTable::CarriedBy(std::size_t entry) const {
  std::string text;
  for (std::int16_t node : Carriers(entry)) text += NodeMarker(node);
  return text;
}

std::span<const std::uint32_t> SubTable::EntriesNumbered(std::int32_t number) const {
  if (by_number_.size() != count_) {
    std::vector<std::int32_t> numbers(count_ + 1, 0);
    ForEachNumber(
        [&](std::size_t entry, std::int32_t entry_number) { numbers[entry] = entry_number; });
    by_number_.resize(count_);
    std::iota(by_number_.begin(), by_number_.end(), 1u);
    std::stable_sort(by_number_.begin(), by_number_.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return numbers[a] < numbers[b]; });
    sorted_numbers_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) sorted_numbers_[i] = numbers[by_number_[i]];
  }
  auto range = std::equal_range(sorted_numbers_.begin(), sorted_numbers_.end(), number);
  auto first = static_cast<std::size_t>(range.first - sorted_numbers_.begin());
  auto last = static_cast<std::size_t>(range.second - sorted_numbers_.begin());
  return std::span<const std::uint32_t>(by_number_).subspan(first, last - first);
}

}  // namespace report
