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

// The numbers of one node's words that fall in one part of the client range [low, low + size),
// each once and in order. One node's marks may go in any order (no other node marks between
// them), and in order of number they touch the table from one end to the other instead of all
// over it, and the blocks their lists fill lie in the order the report reads them.
class NumberSet {
 public:
  // `low` and `size` are whole words of bits.
  NumberSet(std::uint32_t low, std::uint32_t size)
      : low_(low), size_(size), bits_(size / kWordBits + 1, 0), drained_(size + 4) {}

  void AddWords(std::string_view words) {
    // A number outside the part goes to the word after the part's, which is never drained:
    // the loop takes no turn that depends on the words.
    const std::uint32_t outside = size_;
    const auto* at = reinterpret_cast<const unsigned char*>(words.data());
    std::uint64_t* bits = bits_.data();
    for (std::size_t left = words.size() / 2; left > 0; --left, at += 2) {
      std::uint32_t offset = static_cast<std::uint32_t>(at[0] | at[1] << 8) - low_;
      offset = offset < size_ ? offset : outside;
      bits[offset / kWordBits] |= std::uint64_t(1) << (offset % kWordBits);
    }
  }

  // The numbers added, in order; the set is empty again.
  std::span<const std::uint16_t> Drain() {
    // A word holds a number or two at most times: its first four are taken without asking
    // whether they are there (what is not moves nothing on and is written over), so that the
    // count per word does not decide the way through the loop.
    std::size_t taken = 0;
    const std::size_t words = size_ / kWordBits;
    for (std::size_t w = 0; w < words; ++w) {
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
    bits_[words] = 0;
    return std::span<const std::uint16_t>(drained_.data(), taken);
  }

 private:
  std::uint32_t low_, size_;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint16_t> drained_;
};

}  // namespace

// One part of the client range [low, low + size) marked from the batches, in their order:
// a node's numbers are gathered until another node's come, then marked in order of number.
class ClientMarks::Marker {
 public:
  Marker(SubTable& subs, std::size_t pool, std::uint32_t low, std::uint32_t size)
      : subs_(subs), pool_(pool), numbers_(low, size) {}

  void Take(const Batch& batch) {
    for (const Part& part : batch) {
      if (marking_.run != 0 && marking_.run != part.marking.run) Mark();
      marking_ = part.marking;
      numbers_.AddWords(part.words);
    }
  }
  // Marks what is left of the last run.
  void Finish() {
    if (marking_.run != 0) Mark();
  }

 private:
  void Mark() { subs_.MarkNumbersFrom(pool_, numbers_.Drain(), marking_); }

  SubTable& subs_;
  std::size_t pool_;
  NumberSet numbers_;
  SubTable::Marking marking_;  // whose numbers the set holds; none before the first
};

ClientMarks::ClientMarks(SubTable& subs, std::size_t threads) : subs_(subs) {
  threads = std::min(threads, SubTable::kPools);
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
  filling_bytes_ += words.size();
  filling_.push_back({marking, std::move(words)});
  if (filling_bytes_ >= kBatchBytes) Publish();
}

void ClientMarks::Publish() {
  if (filling_.empty()) return;
  Batch batch = std::move(filling_);
  filling_ = {};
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
  if (own_marker_) {
    own_marker_->Finish();
    return;
  }
  for (auto& queue : waiting_) queue->Close();
  threads_->Join();
}

void ClientMarks::Work(std::size_t thread) {
  // Parts of whole words of bits: the threads split the range as evenly as that allows.
  constexpr std::uint32_t kWords = kClientNumbers / kWordBits;
  const std::size_t count = waiting_.size();
  const auto low = static_cast<std::uint32_t>(thread * kWords / count) * kWordBits;
  const auto high = static_cast<std::uint32_t>((thread + 1) * kWords / count) * kWordBits;
  Marker marker(subs_, thread, low, high - low);
  Waiting& queue = *waiting_[thread];
  while (auto batch = queue.Pop()) marker.Take(**batch);
  // A run that ends early reads no table: only a closed queue has its last marks put in.
  if (!queue.Cancelled()) marker.Finish();
}

}  // namespace report
