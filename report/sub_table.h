// The sub table: one entry per sub of the subscription list, in list order, each with the
// nodes that carry it in the order their markers were added.
//
// Marking goes by sub number, and every entry of a number is marked with it, so all entries
// of one number carry the same nodes: the table keeps one list of nodes per number that was
// marked, not one per entry, and builds the carried-by text ("@" number " " per node) on
// demand. The lists are chains of small fixed blocks in a pool that never moves, so a run of
// millions of marks costs two bytes and a little per mark and no copying as it grows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace report {

class SubTable {
 public:
  // Makes room for entries 1 to `count`, all numbered 0 and carried by nobody.
  void Reset(std::size_t count);
  void SetSubNumber(std::size_t entry, std::int32_t number) { numbers_[entry] = number; }
  // The entries that were filled; entries beyond it are not used.
  void SetSubCount(std::size_t count) { count_ = count; }

  std::size_t SubCount() const { return count_; }
  std::int32_t SubNumber(std::size_t entry) const { return numbers_[entry]; }
  // The board's own node, whose markers the table keeps track of (before marking).
  void SetOwnNode(std::int16_t node) { own_node_ = node; }
  // What the report's sections ask of an entry's carriers, without going through them.
  struct Summary {
    std::size_t count = 0;
    std::int16_t last = 0;  // with count above 0
    bool own = false;       // the own node is among them
  };
  Summary Summarize(std::size_t entry) const;
  // Calls `each` with the nodes that carry the entry, in the order they marked it.
  template <typename Each>
  void ForEachCarrier(std::size_t entry, Each each) const;
  void CarriersOf(std::size_t entry, std::vector<std::int16_t>& nodes) const;
  std::vector<std::int16_t> Carriers(std::size_t entry) const;
  std::string CarriedBy(std::size_t entry) const;

  // Learns which numbers the list holds; called once the numbers are in, before marking.
  void BuildIndex();
  // The entries numbered `number`, in table order (an index made on first use: the run
  // itself marks by number and needs none).
  std::span<const std::uint32_t> EntriesNumbered(std::int32_t number) const;

  // Adds the node's marker to the entry, and so to every entry of its number, unless they
  // already hold it.
  void MarkCarrier(std::size_t entry, std::int16_t node) { MarkNumber(numbers_[entry], node); }
  // The same for every entry numbered `number`; a number the list does not hold marks nothing.
  void MarkNumber(std::int32_t number, std::int16_t node);

 private:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;  // a number the list does not hold
  static constexpr std::uint32_t kNoList = 0;           // held, carried by nobody yet
  static constexpr std::size_t kBlockNodes = 30;        // a block is 64 bytes
  static constexpr std::size_t kPoolShift = 16;         // blocks per pool part: 65,536

  struct Block {
    std::array<std::int16_t, kBlockNodes> nodes;
    std::uint32_t next;
  };
  struct List {
    std::uint32_t first, last;  // blocks
    std::uint32_t size;         // nodes
    std::int16_t last_node;
    bool own;
  };
  const List* ListOfEntry(std::size_t entry) const;

  // Where the list index of a number is kept (kNoList before its first mark); none for a
  // number the list does not hold.
  std::uint32_t* ListSlot(std::int32_t number);
  std::uint32_t ListOf(std::int32_t number) const;
  bool Holds(const List& list, std::int16_t node) const;
  std::uint32_t NewBlock();
  Block& BlockAt(std::uint32_t index) {
    return pool_[index >> kPoolShift][index & ((1u << kPoolShift) - 1)];
  }
  const Block& BlockAt(std::uint32_t index) const {
    return pool_[index >> kPoolShift][index & ((1u << kPoolShift) - 1)];
  }

  std::size_t count_ = 0;
  std::int16_t own_node_ = 0;
  std::vector<std::int32_t> numbers_;
  // Numbers 0 to 65535, which is every number a client's subscription file can hold, by
  // table; others through the numbers held (numbers_ itself when the list is in order, else
  // a bit per number or a sorted copy) and a map of those marked.
  bool HoldsOtherNumber(std::int32_t number) const;
  std::vector<std::uint32_t> dense_;
  bool numbers_in_order_ = true;
  std::vector<std::uint64_t> other_present_;  // bit n: number other_low_ + n is held
  std::vector<std::uint64_t> other_marked_;   // bit n: number other_low_ + n has a list
  std::int64_t other_low_ = 0;
  std::vector<std::int32_t> sorted_other_numbers_;
  std::unordered_map<std::int32_t, std::uint32_t> other_lists_;
  std::vector<List> lists_;  // lists_[0] is not used
  std::vector<std::unique_ptr<Block[]>> pool_;
  std::uint32_t blocks_used_ = 0;
  // The node marking now, and whether it marked before another node came between.
  std::int16_t session_node_ = 0;
  bool in_session_ = false, resumed_ = false;
  std::vector<bool> has_marked_;  // by node + 32768
  // The index from number to entries, made when first asked for.
  mutable std::vector<std::uint32_t> by_number_;
  mutable std::vector<std::int32_t> sorted_numbers_;
};

template <typename Each>
void SubTable::ForEachCarrier(std::size_t entry, Each each) const {
  const List* list = ListOfEntry(entry);
  if (list == nullptr) return;
  std::uint32_t left = list->size;
  for (std::uint32_t b = list->first; left > 0; b = BlockAt(b).next) {
    const Block& block = BlockAt(b);
    std::size_t n = left < kBlockNodes ? left : kBlockNodes;
    for (std::size_t k = 0; k < n; ++k) each(block.nodes[k]);
    left -= static_cast<std::uint32_t>(n);
  }
}

// "@" and the number, then one blank.
std::string NodeMarker(std::int16_t node);

}  // namespace report
