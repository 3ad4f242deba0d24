#include "report/client_marks.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>

#include "platform/stop_signals.h"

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

ClientMarks::ClientMarks(SubTable& subs, std::size_t threads)
    : subs_(subs),
      thread_count_(std::clamp<std::size_t>(threads, 1, SubTable::kPools)),
      waiting_(thread_count_) {
  try {
    for (std::size_t t = 0; t < thread_count_; ++t) {
      threads_.push_back(platform::ThreadWithoutStopSignals([this, t] { Work(t); }));
    }
  } catch (...) {
    Stop();
    throw;
  }
}

ClientMarks::~ClientMarks() { Stop(); }

void ClientMarks::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  batch_waits_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ClientMarks::Add(std::int16_t node, std::string words) {
  bool resumed = subs_.StartMarking(node);
  filling_bytes_ += words.size();
  filling_.push_back({node, resumed, std::move(words)});
  if (filling_bytes_ >= kBatchBytes) Publish();
}

void ClientMarks::Publish() {
  if (filling_.empty()) return;
  auto batch = std::make_shared<const Batch>(std::move(filling_));
  filling_ = {};
  filling_bytes_ = 0;
  {
    std::unique_lock lock(mutex_);
    while (!failure_ && !HasRoom()) {
      scan_waits_ = true;
      room_.wait(lock);
      scan_waits_ = false;
    }
    if (failure_) return;  // Finish says how
    for (auto& queue : waiting_) queue.push_back(batch);
  }
  batch_waits_.notify_all();
}

bool ClientMarks::HasRoom() const {
  return std::all_of(waiting_.begin(), waiting_.end(),
                     [](const auto& queue) { return queue.size() < kMostWaitingBatches; });
}

void ClientMarks::Finish() {
  Publish();
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  batch_waits_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  if (failure_) std::rethrow_exception(failure_);
}

void ClientMarks::Work(std::size_t thread) {
  // Parts of whole words of bits: the threads split the range as evenly as that allows.
  constexpr std::uint32_t kWords = kClientNumbers / kWordBits;
  const auto low = static_cast<std::uint32_t>(thread * kWords / thread_count_) * kWordBits;
  const auto high = static_cast<std::uint32_t>((thread + 1) * kWords / thread_count_) * kWordBits;
  try {
    NumberSet numbers(low, high - low);
    std::optional<std::int16_t> node;  // whose numbers the set holds
    bool resumed = false;
    for (;;) {
      std::shared_ptr<const Batch> batch;
      bool room;
      {
        std::unique_lock lock(mutex_);
        auto& queue = waiting_[thread];
        batch_waits_.wait(lock, [&] { return stopping_ || finishing_ || !queue.empty(); });
        if (stopping_) return;
        if (queue.empty()) break;  // finishing, and everything is taken
        batch = std::move(queue.front());
        queue.pop_front();
        room = scan_waits_ && HasRoom();
      }
      if (room) room_.notify_one();
      for (const Part& part : *batch) {
        if (node && *node != part.node) {
          subs_.MarkNumbersFrom(thread, numbers.Drain(), *node, resumed);
        }
        node = part.node;
        resumed = part.resumed;
        numbers.AddWords(part.words);
      }
    }
    if (node) subs_.MarkNumbersFrom(thread, numbers.Drain(), *node, resumed);
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    room_.notify_all();
  }
}

}  // namespace report
