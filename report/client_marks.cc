#include "report/client_marks.h"

#include <algorithm>
#include <span>

namespace report {

namespace {

// Words go to the threads in batches of about this many bytes, so that they wake once for
// many files; no more than so many batches are filled or marked at once.
constexpr std::size_t kBatchBytes = 256 * 1024;
constexpr std::size_t kBatches = 4;

constexpr std::uint32_t kClientNumbers = 65536;

// The first number of thread `thread`'s part of the client range, of `count` threads.
std::uint32_t PartStart(std::size_t thread, std::size_t count) {
  return static_cast<std::uint32_t>(thread * kClientNumbers / count);
}

}  // namespace

// One share of the client range marked from the batches in their order. One run's marks may
// go in any order (no other node marks between them, and a number it marks twice is marked
// once): they go in the order they were read, which costs nothing to keep, and the table asks
// for the lists a few marks ahead.
class ClientMarks::Marker {
 public:
  Marker(SubTable& subs, std::size_t share, std::uint32_t low, std::uint32_t high)
      : subs_(subs), share_(share), low_(low), size_(high - low) {}

  void Take(const Batch& batch) {
    const std::string_view bytes = batch.bytes;
    for (const Part& part : batch.parts) {
      subs_.MarkNumbersFrom(share_, OwnNumbers(bytes.substr(part.begin, part.end - part.begin)),
                            part.marking);
    }
  }

 private:
  // The numbers of the words, low byte first, that fall in this share, in their order.
  std::span<const std::uint16_t> OwnNumbers(std::string_view words) {
    if (own_.size() < words.size() / 2) own_.resize(words.size() / 2);
    std::uint16_t* own = own_.data();
    std::size_t taken = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(words.data());
    for (std::size_t left = words.size() / 2; left > 0; --left, at += 2) {
      // Every number is written; only those of the share move on: no branch that some of the
      // words would take at random.
      const auto number = static_cast<std::uint16_t>(at[0] | unsigned(at[1]) << 8);
      own[taken] = number;
      taken += std::uint32_t(number - low_) < size_ ? 1 : 0;
    }
    return std::span<const std::uint16_t>(own, taken);
  }

  SubTable& subs_;
  std::size_t share_;  // also the pool of the table's blocks
  std::uint32_t low_, size_;
  std::vector<std::uint16_t> own_;
};

ClientMarks::ClientMarks(SubTable& subs, std::size_t threads) : subs_(subs) {
  threads = std::min(threads, SubTable::kPools);
  subs_.BeginThreadedMarks();
  try {
    if (threads == 0) {
      own_marker_ = std::make_unique<Marker>(subs_, 0, 0, kClientNumbers);
      batches_.push_back(std::make_unique<Batch>());
      filling_ = batches_.back().get();
      return;
    }
    free_ = std::make_unique<Waiting>(kBatches);
    for (std::size_t b = 0; b < kBatches; ++b) {
      batches_.push_back(std::make_unique<Batch>());
      free_->TryPush(batches_.back().get());
    }
    for (std::size_t t = 0; t < threads; ++t) {
      waiting_.push_back(std::make_unique<Waiting>(kBatches));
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
  if (free_) free_->Cancel();
}

void ClientMarks::Add(std::int16_t node, std::string_view words) {
  scan_thread_.Check("client marks added from a thread other than the scan's");
  if (finished_) toolkit::BrokenThreadRule("client marks added after Finish");
  const SubTable::Marking marking = subs_.StartMarking(node);
  if (failed_) return;
  if (filling_ == nullptr) {
    std::optional<Batch*> batch = free_->Pop();
    if (!batch) {
      failed_ = true;
      return;
    }
    filling_ = *batch;
    filling_->parts.clear();
    filling_->bytes.clear();
  }
  std::string& bytes = filling_->bytes;
  if (bytes.capacity() == 0) bytes.reserve(kBatchBytes + words.size());
  std::vector<Part>& parts = filling_->parts;
  if (!parts.empty() && parts.back().marking.run == marking.run) {
    // A run read in parts goes on: its words are sorted together.
    bytes.append(words.substr(0, words.size() / 2 * 2));
    parts.back().end = bytes.size();
  } else {
    const std::size_t begin = bytes.size();
    bytes.append(words.substr(0, words.size() / 2 * 2));
    parts.push_back({marking, begin, bytes.size()});
  }
  if (bytes.size() >= kBatchBytes) Publish();
}

void ClientMarks::Publish() {
  if (filling_ == nullptr || filling_->parts.empty()) return;
  if (own_marker_) {
    own_marker_->Take(*filling_);
    filling_->parts.clear();
    filling_->bytes.clear();
    return;
  }
  Batch* batch = filling_;
  filling_ = nullptr;
  batch->readers_left.store(waiting_.size(), std::memory_order_relaxed);
  // To the first thread only, which hands it on: the scan wakes one thread at most.
  if (!waiting_.front()->Push(batch)) failed_ = true;
}

void ClientMarks::Finish() {
  scan_thread_.Check("client marks finished from a thread other than the scan's");
  if (!failed_) Publish();
  finished_ = true;
  if (own_marker_) return;
  waiting_.front()->Close();  // and each thread closes the next one's queue
  threads_->Join();
}

void ClientMarks::Work(std::size_t thread) {
  const std::size_t count = waiting_.size();
  Marker marker(subs_, thread, PartStart(thread, count), PartStart(thread + 1, count));
  Waiting& queue = *waiting_[thread];
  Waiting* next = thread + 1 < count ? waiting_[thread + 1].get() : nullptr;
  // A run that ends early reads no table: a cancelled queue gives nothing more.
  while (auto batch = queue.Pop()) {
    // Handed on before it is marked, so that the next thread marks it beside this one; there
    // is always room, as there are no more batches than a queue holds.
    if (next != nullptr && !next->Push(*batch)) return;
    marker.Take(**batch);
    // The last thread done with a batch gives it back to be filled again.
    if ((*batch)->readers_left.fetch_sub(1, std::memory_order_acq_rel) == 1) free_->TryPush(*batch);
  }
  if (next != nullptr) next->Close();
}

}  // namespace report
