// The sub table: one entry per sub of the subscription list, in list order, each with the
// nodes that carry it in the order their markers were added.
//
// The carried-by text of an entry is the run of its node markers ("@" number " "); the table
// keeps the node numbers and builds the text on demand. Marking goes through an index from
// sub number to entries, and "already marked by this node" is answered in constant time for
// a node whose marks have not been interleaved with another node's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_set>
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
  const std::vector<std::int16_t>& Carriers(std::size_t entry) const {
    return slots_[entry].carriers;
  }
  std::string CarriedBy(std::size_t entry) const;

  // Builds the index from sub number to entries; called once the numbers are in.
  void BuildIndex();
  // The entries numbered `number`, in table order.
  std::span<const std::uint32_t> EntriesNumbered(std::int32_t number) const;

  // Appends the node's marker to the entry unless the entry already holds it.
  void MarkCarrier(std::size_t entry, std::int16_t node);
  // MarkCarrier for every entry numbered `number`.
  void MarkNumber(std::int32_t number, std::int16_t node);

 private:
  std::size_t count_ = 0;
  std::vector<std::int32_t> numbers_;
  // Marking sessions: a run of marks by one node. A slot's stamp is the last session that
  // marked it; a node seen in an earlier session is checked against the entry's list. Stamp
  // and list share a slot so that a mark touches one place in memory.
  struct Slot {
    std::uint32_t stamp = 0;
    std::vector<std::int16_t> carriers;
  };
  std::vector<Slot> slots_;
  // Index: entries ordered by number (then position); dense starts for numbers 0 to 65535,
  // which is every number a client's subscription file can hold.
  std::vector<std::uint32_t> by_number_;
  std::vector<std::int32_t> sorted_numbers_;
  std::vector<std::uint32_t> dense_start_;
  std::uint32_t session_ = 0;
  int session_node_ = 1 << 20;  // no node yet
  std::unordered_set<std::int16_t> nodes_seen_;
  bool session_resumed_ = false;
};

// "@" and the number, then one blank.
std::string NodeMarker(std::int16_t node);

}  // namespace report
