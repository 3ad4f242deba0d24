#include "report/client_marks.h"

#include <array>
#include <bit>
#include <memory>
#include <optional>
#include <span>

#include "platform/stop_signals.h"

namespace report {

namespace {

// Words are handed over once this many bytes wait, so that the thread wakes once for many
// files; no more than the most wait at a time, so that a slow thread holds the scan back
// instead of letting the words pile up in memory.
constexpr std::size_t kWakeBytes = 64 * 1024;
constexpr std::size_t kMostWaitingBytes = 512 * 1024;

// The numbers of one node's words, each once and in order. One node's marks may go in any
// order (no other node marks between them), and in order of number they touch the table from
// one end to the other instead of all over it, and the blocks their lists fill lie in the
// order the report reads them.
class NumberSet {
 public:
  void AddWords(std::string_view words) {
    const auto* at = reinterpret_cast<const unsigned char*>(words.data());
    for (std::size_t left = words.size() / 2; left > 0; --left, at += 2) {
      auto number = static_cast<std::uint16_t>(at[0] | at[1] << 8);
      bits_[number / 64] |= std::uint64_t(1) << (number % 64);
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
      auto base = static_cast<std::uint16_t>(w * 64);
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
  std::array<std::uint64_t, 65536 / 64> bits_{};
  std::array<std::uint16_t, 65536 + 4> drained_;
};

}  // namespace

ClientMarks::ClientMarks(SubTable& subs)
    : subs_(subs), thread_(platform::ThreadWithoutStopSignals([this] { Work(); })) {}

ClientMarks::~ClientMarks() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ClientMarks::Add(std::int16_t node, std::string words) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return waiting_bytes_ < kMostWaitingBytes || ended_; });
  if (ended_) return;  // it failed; Finish says how
  bool wake = waiting_bytes_ < kWakeBytes && waiting_bytes_ + words.size() >= kWakeBytes;
  waiting_bytes_ += words.size();
  waiting_.push_back({node, std::move(words)});
  lock.unlock();
  if (wake) changed_.notify_all();
}

void ClientMarks::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

void ClientMarks::Work() {
  auto numbers = std::make_unique<NumberSet>();
  std::optional<std::int16_t> node;  // whose numbers the set holds
  std::vector<Part> parts;
  try {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return stopping_ || finishing_ || waiting_bytes_ >= kWakeBytes;
        });
        if (stopping_ || (finishing_ && waiting_.empty())) break;
        parts.swap(waiting_);
        waiting_bytes_ = 0;
      }
      changed_.notify_all();  // room for the scan again
      for (const Part& part : parts) {
        if (node && *node != part.node) subs_.MarkNumbers(numbers->Drain(), *node);
        node = part.node;
        numbers->AddWords(part.words);
      }
      parts.clear();
    }
    bool stopped;
    {
      std::lock_guard lock(mutex_);
      stopped = stopping_;
    }
    if (node && !stopped) subs_.MarkNumbers(numbers->Drain(), *node);
  } catch (...) {
    std::lock_guard lock(mutex_);
    failure_ = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

}  // namespace report
