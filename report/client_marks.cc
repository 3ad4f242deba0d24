#include "report/client_marks.h"

#include <algorithm>
#include <bit>
#include <span>

namespace report {

namespace {

// Words go to the threads in batches of about this many bytes, so that they wake once for
// many files; no more than so many batches wait for a thread, so that a slow one holds the
// scan back instead of letting the words pile up in memory.
constexpr std::size_t kBatchBytes = 128 * 1024;
constexpr std::size_t kMostWaitingBatches = 4;

constexpr std::uint32_t kClientNumbers = 65536;
constexpr std::uint32_t kWordBits = 64;
constexpr std::size_t kNumberWords = kClientNumbers / kWordBits;

// The first number of thread `thread`'s part of the client range, of `count` threads: parts
// of whole words of bits, as even as that allows.
std::uint32_t PartStart(std::size_t thread, std::size_t count) {
  return static_cast<std::uint32_t>(thread * kNumberWords / count * kWordBits);
}

// The numbers of one run's words that fall in one part of the client range [low, low + size),
// each once and in order.
class NumberSet {
 public:
  // `low` and `size` are whole words of bits.
  NumberSet(std::uint32_t low, std::uint32_t size)
      : low_(low), bits_(size / kWordBits, 0), drained_(size + 4) {}

  void Add(std::span<const std::uint16_t> numbers) {
    std::uint64_t* bits = bits_.data();
    for (std::uint16_t number : numbers) {
      const std::uint32_t offset = number - low_;
      bits[offset / kWordBits] |= std::uint64_t(1) << (offset % kWordBits);
    }
  }

  // The numbers added, in order; the set is empty again.
  std::span<const std::uint16_t> Drain() {
    // A word holds a number or two at most times: its first four are taken without asking
    // whether they are there (what is not moves nothing on and is written over), so that the
    // count per word does not decide the way through the loop.
    std::size_t taken = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      std::uint64_t bits = bits_[w];
      bits_[w] = 0;
      auto base = static_cast<std::uint16_t>(low_ + w * kWordBits);
      for (int k = 0; k < 4; ++k, bits &= bits - 1) {
        drained_[taken] = static_cast<std::uint16_t>(base + std::countr_zero(bits));
        taken += static_cast<std::size_t>((bits | (0 - bits)) >> 63);  // 1 when bits != 0
      }
      for (; bits != 0; bits &= bits - 1) {
        drained_[taken++] = static_cast<std::uint16_t>(base + std::countr_zero(bits));
      }
    }
    return std::span<const std::uint16_t>(drained_.data(), taken);
  }

 private:
  std::uint32_t low_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint16_t> drained_;
};

}  // namespace

// One share of the client range marked from the batches in their order: each run's numbers
// in order of number. One run's marks may go in any order (no other node marks between them),
// and in order of number they touch the table from one end to the other instead of all over
// it, and the blocks their lists fill lie in the order the report reads them.
class ClientMarks::Marker {
 public:
  Marker(SubTable& subs, std::size_t share, std::uint32_t low, std::uint32_t high)
      : subs_(subs), share_(share), numbers_(low, high - low) {}

  void Take(const Batch& batch) {
    for (const Part& part : batch) {
      numbers_.Add(part.shares[share_]);
      subs_.MarkNumbersFrom(share_, numbers_.Drain(), part.marking);
    }
  }

 private:
  SubTable& subs_;
  std::size_t share_;  // also the pool of the table's blocks
  NumberSet numbers_;
};

ClientMarks::ClientMarks(SubTable& subs, std::size_t threads) : subs_(subs) {
  threads = std::min(threads, SubTable::kPools);
  const std::size_t shares = std::max<std::size_t>(threads, 1);
  share_of_.resize(kNumberWords);
  for (std::size_t share = 0; share < shares; ++share) {
    for (std::uint32_t word = PartStart(share, shares) / kWordBits;
         word < PartStart(share + 1, shares) / kWordBits; ++word) {
      share_of_[word] = static_cast<std::uint8_t>(share);
    }
  }
  subs_.BeginThreadedMarks();
  try {
    if (threads == 0) {
      own_marker_ = std::make_unique<Marker>(subs_, 0, 0, kClientNumbers);
      return;
    }
    for (std::size_t t = 0; t < threads; ++t) {
      waiting_.push_back(std::make_unique<Waiting>(kMostWaitingBatches));
    }
    threads_ = std::make_unique<toolkit::WorkerThreads>(
        threads, [this](std::size_t thread) { Work(thread); }, [this] { CancelAll(); });
  } catch (...) {
    subs_.EndThreadedMarks();
    throw;
  }
}

ClientMarks::~ClientMarks() {
  threads_.reset();
  subs_.EndThreadedMarks();
}

void ClientMarks::CancelAll() {
  for (auto& queue : waiting_) queue->Cancel();
}

void ClientMarks::Add(std::int16_t node, std::string words) {
  scan_thread_.Check("client marks added from a thread other than the scan's");
  if (finished_) toolkit::BrokenThreadRule("client marks added after Finish");
  const SubTable::Marking marking = subs_.StartMarking(node);
  if (filling_.empty() || filling_.back().marking.run != marking.run) {
    const std::size_t shares = std::max<std::size_t>(waiting_.size(), 1);
    filling_.push_back({marking, std::vector<std::vector<std::uint16_t>>(shares)});
  }
  auto& shares = filling_.back().shares;
  // About an even share of the words each, once: a run read in parts grows as it goes.
  const std::size_t even = words.size() / 2 / shares.size();
  for (auto& share : shares) {
    if (share.capacity() == 0) share.reserve(even + even / 4 + 16);
  }
  const auto* at = reinterpret_cast<const unsigned char*>(words.data());
  const std::uint8_t* share_of = share_of_.data();
  for (std::size_t left = words.size() / 2; left > 0; --left, at += 2) {
    const auto number = static_cast<std::uint16_t>(at[0] | unsigned(at[1]) << 8);
    shares[share_of[number / kWordBits]].push_back(number);
  }
  filling_bytes_ += words.size();
  if (filling_bytes_ >= kBatchBytes) Publish();
}

void ClientMarks::Publish() {
  if (filling_.empty()) return;
  Batch batch = std::move(filling_);
  filling_.clear();
  filling_bytes_ = 0;
  if (own_marker_) {
    own_marker_->Take(batch);
    return;
  }
  auto shared = std::make_shared<const Batch>(std::move(batch));
  for (auto& queue : waiting_) {
    if (!queue->Push(shared)) return;  // a thread failed: Finish says how
  }
}

void ClientMarks::Finish() {
  scan_thread_.Check("client marks finished from a thread other than the scan's");
  Publish();
  finished_ = true;
  if (own_marker_) return;
  for (auto& queue : waiting_) queue->Close();
  threads_->Join();
}

void ClientMarks::Work(std::size_t thread) {
  const std::size_t count = waiting_.size();
  Marker marker(subs_, thread, PartStart(thread, count), PartStart(thread + 1, count));
  Waiting& queue = *waiting_[thread];
  // A run that ends early reads no table: a cancelled queue gives nothing more.
  while (auto batch = queue.Pop()) marker.Take(**batch);
}

}  // namespace report
