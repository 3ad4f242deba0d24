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

// Appends the numbers of `bits` (number n at bit n % 64 of word n / 64), in order, and clears
// them.
void DrainNumbers(std::vector<std::uint64_t>& bits, std::vector<std::uint16_t>& numbers) {
  std::size_t count = 0;
  for (std::uint64_t word : bits) count += static_cast<std::size_t>(std::popcount(word));
  std::size_t taken = numbers.size();
  const std::size_t end = taken + count;
  // A word holds a number or two at most times: its first four are taken without asking
  // whether they are there (what is not moves nothing on and is written over, room for which
  // stands after the end), so that the count per word does not decide the way through the loop.
  numbers.resize(end + 4);
  std::uint16_t* out = numbers.data();
  for (std::size_t w = 0; w < bits.size(); ++w) {
    std::uint64_t word = bits[w];
    bits[w] = 0;
    auto base = static_cast<std::uint16_t>(w * kWordBits);
    for (int k = 0; k < 4; ++k, word &= word - 1) {
      out[taken] = static_cast<std::uint16_t>(base + std::countr_zero(word));
      taken += static_cast<std::size_t>((word | (0 - word)) >> 63);  // 1 when word != 0
    }
    for (; word != 0; word &= word - 1) {
      out[taken++] = static_cast<std::uint16_t>(base + std::countr_zero(word));
    }
  }
  numbers.resize(end);
}

}  // namespace

// One part of the client range [low, high), marked from the batches in their order: each
// run's numbers in order of number. One run's marks may go in any order (no other node marks
// between them), and in order of number they touch the table from one end to the other
// instead of all over it, and the blocks their lists fill lie in the order the report reads
// them.
class ClientMarks::Marker {
 public:
  Marker(SubTable& subs, std::size_t pool, std::uint32_t low, std::uint32_t high)
      : subs_(subs), pool_(pool), low_(low), high_(high) {}

  void Take(const Batch& batch) {
    for (const Part& part : batch) {
      const auto& numbers = part.numbers;
      auto first = std::lower_bound(numbers.begin(), numbers.end(), low_);
      auto end = std::lower_bound(first, numbers.end(), high_);
      subs_.MarkNumbersFrom(pool_, std::span<const std::uint16_t>(first, end), part.marking);
    }
  }

 private:
  SubTable& subs_;
  std::size_t pool_;
  std::uint32_t low_, high_;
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

void ClientMarks::EndPart() {
  if (gathering_.run == 0) return;
  Part part{gathering_, {}};
  DrainNumbers(gathered_, part.numbers);
  filling_.push_back(std::move(part));
  gathering_ = {};
}

void ClientMarks::Add(std::int16_t node, std::string words) {
  scan_thread_.Check("client marks added from a thread other than the scan's");
  if (finished_) toolkit::BrokenThreadRule("client marks added after Finish");
  const SubTable::Marking marking = subs_.StartMarking(node);
  if (marking.run != gathering_.run) EndPart();
  if (gathered_.empty()) gathered_.assign(kNumberWords, 0);
  gathering_ = marking;
  const auto* at = reinterpret_cast<const unsigned char*>(words.data());
  std::uint64_t* bits = gathered_.data();
  for (std::size_t left = words.size() / 2; left > 0; --left, at += 2) {
    const unsigned number = at[0] | unsigned(at[1]) << 8;
    bits[number / kWordBits] |= std::uint64_t(1) << (number % kWordBits);
  }
  filling_bytes_ += words.size();
  if (filling_bytes_ >= kBatchBytes) Publish();
}

void ClientMarks::Publish() {
  EndPart();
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
  // Parts of whole words of bits: the threads split the range as evenly as that allows.
  const std::size_t count = waiting_.size();
  const auto low = static_cast<std::uint32_t>(thread * kNumberWords / count * kWordBits);
  const auto high = static_cast<std::uint32_t>((thread + 1) * kNumberWords / count * kWordBits);
  Marker marker(subs_, thread, low, high);
  Waiting& queue = *waiting_[thread];
  // A run that ends early reads no table: a cancelled queue gives nothing more.
  while (auto batch = queue.Pop()) marker.Take(**batch);
}

}  // namespace report
