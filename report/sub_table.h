// The sub table: one entry per sub of the subscription list, in list order, each with the
// nodes that carry it in the order their markers were added.
//
// The carried-by text of an entry is the run of its node markers ("@" number " "); the table
// keeps the node numbers and builds the text on demand. Marking goes through an index from
// sub number to entries. Marks are logged in the order they are made, a run of marks by one
// node at a time (a session), and turned into each entry's list of nodes when the lists are
// first read: logging touches memory in order, where appending to a million separate lists
// would jump about it for every mark.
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
  // The nodes that carry the entry, in the order they marked it.
  std::span<const std::int16_t> Carriers(std::size_t entry) const;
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
  // Index: entries ordered by number (then position); dense starts for numbers 0 to 65535,
  // which is every number a client's subscription file can hold.
  std::vector<std::uint32_t> by_number_;
  std::vector<std::int32_t> sorted_numbers_;
  std::vector<std::uint32_t> dense_start_;
  // The log: the entries marked, session after session, and where each session begins.
  struct Session {
    std::int16_t node;
    std::size_t begin;  // in marks_
  };
  void BeginSession(std::int16_t node);
  std::vector<std::uint32_t> marks_;
  std::vector<Session> sessions_;
  // stamp_[entry]: the last session that marked the entry (sessions count from 1).
  std::vector<std::uint32_t> stamp_;
  // A node marking again after another node's session: the entries it marked before.
  std::unordered_set<std::uint32_t> marked_before_;
  bool resumed_ = false;
  // The lists, made from the log when first read: nodes_[starts_[e]] to nodes_[starts_[e + 1]].
  void BuildLists() const;
  mutable bool lists_current_ = false;
  mutable std::vector<std::uint32_t> starts_;
  mutable std::vector<std::int16_t> nodes_;
};

// "@" and the number, then one blank.
std::string NodeMarker(std::int16_t node);

}  // namespace report
