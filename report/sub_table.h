// The sub table: one entry per sub of the subscription list, in list order, each with the
// nodes that carry it in the order their markers were added.
//
// Marking goes by sub number, and every entry of a number is marked with it, so all entries
// of one number carry the same nodes: the table keeps one list of nodes per number that was
// marked, not one per entry, and builds the carried-by text ("@" number " " per node) on
// demand. Marks come in runs, one node's marks with no other node's between, numbered from 1
// as they begin; a list holds the runs that marked it, each as its distance from the one
// before in a byte or a few (seven bits a byte, the high bit saying another follows), and the
// node of each run is looked up in the table of runs. Thousands of clients marking a number
// stand a byte apart each, half what a node number takes. A list is one cache line: its
// count, newest run and node and its newest bytes; each time those fill it they move, whole,
// into a block of a pool that never moves and grows at its end. A mark so touches one line
// (asked for ahead while a client's run of marks goes on), with no copying as lists grow.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace report {

class SubTable {
 public:
  // Makes room for entries 1 to `count`, all numbered 0 and carried by nobody.
  void Reset(std::size_t count);
  // Numbers the entries in order: entry 1 first, each entry after the one numbered before
  // (an entry passed over keeps 0). The numbers are kept as stretches of entries numbered one
  // up from the one before, as a list's ranges give them: a few bytes per line, not per entry.
  void SetSubNumber(std::size_t entry, std::int32_t number);
  // The same for `count` entries from `entry`, numbered `number` up (a range of the list,
  // whose last number fits in 32 bits).
  void SetSubNumbers(std::size_t entry, std::int32_t number, std::size_t count);
  // The entries that were filled; entries beyond it are not used.
  void SetSubCount(std::size_t count) { count_ = count; }

  std::size_t SubCount() const { return count_; }
  std::int32_t SubNumber(std::size_t entry) const;
  // Calls each(entry, number) for the entries 1 to SubCount() in order.
  template <typename Each>
  void ForEachNumber(Each each) const;
  // The board's own node, whose markers the table keeps track of (before marking).
  void SetOwnNode(std::int16_t node) { own_node_ = node; }
  // What the report's sections ask of an entry's carriers, without going through them.
  struct Summary {
    std::size_t count = 0;
    std::int16_t last = 0;  // with count above 0
    bool own = false;       // the own node is among them
  };
  Summary Summarize(std::size_t entry) const { return SummarizeNumber(SubNumber(entry)); }
  // The same for every entry numbered `number`.
  Summary SummarizeNumber(std::int32_t number) const;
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
  void MarkCarrier(std::size_t entry, std::int16_t node) { MarkNumber(SubNumber(entry), node); }
  // The same for every entry numbered `number`; a number the list does not hold marks nothing.
  void MarkNumber(std::int32_t number, std::int16_t node);
  // The same for each of `numbers` in turn, numbers of the client range (0 to 65535): one
  // node's run of marks, from several threads at once, each thread numbers of the client range
  // no other marks and new blocks from a pool of its own (0 to kPools - 1). One thread says,
  // in the order of the runs, when a run of `node` begins: StartMarking's answer, whether the
  // node marked before another came between, goes with the run to MarkNumbersFrom.
  // Only after BuildIndex, which gives every such number its list: the threads never add one.
  static constexpr std::size_t kPools = 8;
  struct Marking {
    std::int16_t node = 0;
    std::uint32_t run = 0;  // from 1, in the order the runs began
    bool resumed = false;   // the node marked before another came between
  };
  Marking StartMarking(std::int16_t node);
  void MarkNumbersFrom(std::size_t pool, std::span<const std::uint16_t> numbers,
                       const Marking& marking);
  // Between these two the table is marked by threads (MarkNumbersFrom) for one marker at a
  // time; MarkNumber, which may add lists, is then a fault of the program and ends it.
  void BeginThreadedMarks();
  void EndThreadedMarks() { threaded_marks_ = false; }

 private:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFF;  // a number the list does not hold
  static constexpr std::uint32_t kNoList = 0;  // held, carried by nobody yet (numbers above 65535)
  static constexpr std::size_t kTailBytes = 44;  // the newest bytes, in the list itself
  static constexpr std::size_t kPoolShift = 16;  // blocks per pool part: 65,536
  // A block's number holds its pool in the low bits and its place in the pool above them.
  static constexpr std::uint32_t kPoolBits = 3;
  static_assert(kPools == 1u << kPoolBits);
  static constexpr std::uint32_t kNoBlock = 0xFFFFFFFF;
  // The table of runs, in parts that never move: a thread that marks reads the nodes of
  // earlier runs while the scan's thread adds new ones.
  static constexpr std::uint32_t kRunPartBits = 20;
  static constexpr std::size_t kRunParts = 4096;

  // The bytes of one full tail, and the block after it in the list's order.
  struct Block {
    std::array<std::uint8_t, kTailBytes> bytes;
    std::uint32_t next;
  };
  static_assert(sizeof(Block) == 48);
  struct alignas(64) List {
    std::uint32_t first = kNoBlock, last = kNoBlock;  // full blocks, oldest first
    std::uint32_t size = 0;                           // nodes
    std::uint32_t last_run = 0;                       // 0 before the first
    std::int16_t last_node = 0;
    bool own = false;
    std::uint8_t used = 0;  // bytes of the tail
    std::array<std::uint8_t, kTailBytes> tail;
  };
  static_assert(sizeof(List) == 64);
  // Adds the marking node to the list in the slot unless it holds it; a new block from `pool`.
  void Mark(std::uint32_t& slot, const Marking& marking, std::size_t pool = 0);
  // The same for a list that exists: what the threads call, which never adds a list.
  void MarkList(List& list, const Marking& marking, std::size_t pool);
  void PutByte(List& list, std::uint8_t byte, std::size_t pool) {
    list.tail[list.used++] = byte;
    if (list.used == kTailBytes) MoveTailToBlock(list, pool);
  }
  // The full tail into a new block from `pool`, at the end of the list's blocks.
  void MoveTailToBlock(List& list, std::size_t pool);
  const List* ListOfEntry(std::size_t entry) const;
  const List* ListOfNumber(std::int32_t number) const;
  std::int16_t NodeOfRun(std::uint32_t run) const {
    return run_parts_[run >> kRunPartBits][run & ((1u << kRunPartBits) - 1)];
  }
  // Calls each(run) for the runs of the list, oldest first.
  template <typename Each>
  void ForEachRun(const List& list, Each each) const;

  // Where the list index of a number is kept (kNoList before its first mark); none for a
  // number the list does not hold.
  std::uint32_t* ListSlot(std::int32_t number);
  std::uint32_t ListOf(std::int32_t number) const;
  bool Holds(const List& list, std::int16_t node) const;
  std::uint32_t NewBlock(std::size_t pool);
  const Block& BlockAt(std::uint32_t index) const {
    const Pool& pool = pools_[index & (kPools - 1)];
    std::uint32_t place = index >> kPoolBits;
    return pool.parts[place >> kPoolShift][place & ((1u << kPoolShift) - 1)];
  }
  Block& BlockAt(std::uint32_t index) {
    return const_cast<Block&>(std::as_const(*this).BlockAt(index));
  }

  std::size_t count_ = 0;
  std::int16_t own_node_ = 0;
  // Entries first to the next stretch's first (or the last set) are numbered first_number up.
  struct Stretch {
    std::uint32_t first;
    std::int32_t first_number;
  };
  std::vector<Stretch> stretches_;
  std::size_t numbered_ = 0;  // entries set so far
  // The stretch of an entry set (1 to numbered_).
  std::size_t StretchOf(std::size_t entry) const;
  std::size_t StretchEnd(std::size_t stretch) const {
    return stretch + 1 < stretches_.size() ? stretches_[stretch + 1].first : numbered_ + 1;
  }
  // Numbers 0 to 65535, which is every number a client's subscription file can hold, by
  // table, each held one with its list from the start, in order of number as the report goes
  // through them; others through the numbers held (the stretches when the list is in order, else
  // a bit per number or a sorted copy) and a map of those marked.
  bool HoldsOtherNumber(std::int32_t number) const;
  // Calls each(from, to) for the numbers of the entries 1 to SubCount(), in order, as spans
  // of numbers one up from the one before, [from, to); entries past those set hold 0.
  template <typename Each>
  void ForEachNumberSpan(Each each) const;
  std::vector<std::uint32_t> dense_;
  bool numbers_in_order_ = true;
  std::vector<std::uint64_t> other_present_;  // bit n: number other_low_ + n is held
  std::vector<std::uint64_t> other_marked_;   // bit n: number other_low_ + n has a list
  std::int64_t other_low_ = 0;
  std::vector<std::int32_t> sorted_other_numbers_;
  std::unordered_map<std::int32_t, std::uint32_t> other_lists_;
  std::vector<List> lists_;  // lists_[0] is not used
  // Lists of numbers first marked after BuildIndex, which made lists_ at its size: these
  // never move either, so a list added does not copy all the others.
  static constexpr std::uint32_t kLaterList = 0x80000000;
  std::deque<List> later_lists_;
  List& ListAt(std::uint32_t index) {
    return index & kLaterList ? later_lists_[index & ~kLaterList] : lists_[index];
  }
  const List& ListAt(std::uint32_t index) const {
    return index & kLaterList ? later_lists_[index & ~kLaterList] : lists_[index];
  }
  // Blocks in parts that never move, each pool growing at its end.
  struct Pool {
    std::vector<std::unique_ptr<Block[]>> parts;
    std::uint32_t used = 0;
  };
  std::array<Pool, kPools> pools_;
  // The node of each run, from run 1; the run marking now.
  std::array<std::unique_ptr<std::int16_t[]>, kRunParts> run_parts_;
  Marking marking_;
  bool threaded_marks_ = false;
  std::vector<bool> has_marked_;  // by node + 32768
  // The index from number to entries, made when first asked for.
  mutable std::vector<std::uint32_t> by_number_;
  mutable std::vector<std::int32_t> sorted_numbers_;
};

template <typename Each>
void SubTable::ForEachNumber(Each each) const {
  const std::size_t last = std::min(count_, numbered_);
  for (std::size_t k = 0; k < stretches_.size(); ++k) {
    const std::size_t end = std::min(StretchEnd(k), last + 1);
    std::int64_t number = stretches_[k].first_number;
    for (std::size_t entry = stretches_[k].first; entry < end; ++entry, ++number) {
      each(entry, static_cast<std::int32_t>(number));
    }
  }
  for (std::size_t entry = numbered_ + 1; entry <= count_; ++entry) each(entry, std::int32_t(0));
}

template <typename Each>
void SubTable::ForEachNumberSpan(Each each) const {
  const std::size_t last = std::min(count_, numbered_);
  for (std::size_t k = 0; k < stretches_.size() && stretches_[k].first <= last; ++k) {
    const std::size_t end = std::min(StretchEnd(k), last + 1);
    const std::int64_t from = stretches_[k].first_number;
    each(from, from + std::int64_t(end - stretches_[k].first));
  }
  if (count_ > numbered_) each(std::int64_t(0), std::int64_t(1));
}

template <typename Each>
void SubTable::ForEachRun(const List& list, Each each) const {
  std::uint32_t run = 0, distance = 0;
  unsigned shift = 0;
  auto take = [&](std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
      distance |= std::uint32_t(byte & 0x7F) << shift;
      if (byte & 0x80) {
        shift += 7;
        continue;
      }
      run += distance;
      distance = 0;
      shift = 0;
      each(run);
    }
  };
  if (list.first != kNoBlock) {
    for (std::uint32_t b = list.first;; b = BlockAt(b).next) {
      take(BlockAt(b).bytes);
      if (b == list.last) break;
    }
  }
  take(std::span<const std::uint8_t>(list.tail.data(), list.used));
}

template <typename Each>
void SubTable::ForEachCarrier(std::size_t entry, Each each) const {
  const List* list = ListOfEntry(entry);
  if (list == nullptr) return;
  ForEachRun(*list, [&](std::uint32_t run) { each(NodeOfRun(run)); });
}

// "@" and the number, then one blank.
std::string NodeMarker(std::int16_t node);

}  // namespace report
