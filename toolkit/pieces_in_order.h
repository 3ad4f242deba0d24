// Work cut in numbered pieces, made by several threads at once and taken in order by the
// thread that asked (the report's text is put together side by side and written as one): the
// ordered pipeline beside the queue and threads of work_queue.h.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "toolkit/work_queue.h"

namespace toolkit {

namespace pieces_in_order {
// Results per maker (each thread and the calling one): enough that a maker finds one free
// while the one taken last is being written.
inline constexpr std::size_t kResultsPerMaker = 4;

// Which pieces are handed out, made and taken; a piece's result is the one at its number
// modulo the count of results, free again once the piece before it in that place is taken.
class Ring {
 public:
  explicit Ring(std::size_t count, std::size_t results)
      : count_(count), results_(results), made_(results, false) {}

  // For a thread: waits for a piece that has a free result and hands it out; false once
  // every piece is handed out or the work is cancelled.
  bool HandOut(std::size_t& piece) {
    std::unique_lock lock(mutex_);
    while (!cancelled_ && next_ < count_ && next_ >= taken_ + results_) {
      ++makers_waiting_;
      room_.wait(lock);
      --makers_waiting_;
    }
    if (cancelled_ || next_ >= count_) return false;
    piece = next_++;
    return true;
  }
  // A thread made `piece`.
  void Made(std::size_t piece) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      made_[piece % results_] = true;
      wake = taker_waits_ && piece == taken_;
    }
    if (wake) next_made_.notify_one();
  }
  // For the taker: the next piece to take is made (true), or a piece to make meanwhile is
  // handed out in `piece` (false); it waits only when neither, and answers true once the work
  // is cancelled (Cancelled then says so).
  bool NextMadeOrHandOut(std::size_t& piece) {
    std::unique_lock lock(mutex_);
    while (!cancelled_ && !made_[taken_ % results_]) {
      if (next_ < count_ && next_ < taken_ + results_) {
        piece = next_++;
        return false;
      }
      taker_waits_ = true;
      next_made_.wait(lock);
      taker_waits_ = false;
    }
    return true;
  }
  std::size_t NextToTake() const { return taken_; }  // the taker's own count
  // The taker took the next piece: its result is free for the piece `results` on.
  void Taken() {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      made_[taken_ % results_] = false;
      ++taken_;
      // The makers waiting for room are woken once half the results are free, to make many
      // in a row: a wake is a call into the system.
      wake = makers_waiting_ > 0 && next_ + results_ / 2 <= taken_ + results_;
    }
    if (wake) room_.notify_all();
  }
  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // Every wait returns, and nothing more is handed out.
  void Cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    room_.notify_all();
    next_made_.notify_all();
  }

 private:
  const std::size_t count_, results_;
  std::mutex mutex_;
  std::condition_variable room_, next_made_;
  std::size_t next_ = 0;   // the next piece to hand out
  std::size_t taken_ = 0;  // pieces taken
  std::vector<bool> made_;  // by result
  std::size_t makers_waiting_ = 0;
  bool taker_waits_ = false;
  bool cancelled_ = false;
};
}  // namespace pieces_in_order

// Calls make(maker, piece, result) for the pieces 0 to count - 1 and take(result) on the
// calling thread for each result in order of piece. The pieces are handed out in order to
// whichever maker is free: the `threads` threads (makers 0 to threads - 1) and the calling
// thread itself (maker `threads`), which makes one whenever the piece it is to take next is not
// made yet instead of waiting for it; with no threads it makes each piece itself. So every core
// makes pieces, and the calling thread takes each in its turn between. The results, four per
// maker, are used again and again (a text keeps its room): a piece is made only into one that
// was taken, so the memory they hold stays small and nothing is allocated once they are as big
// as they get. A failure in `make` comes out here once the threads have stopped; one in `take`
// stops the threads and goes on out.
template <typename Result, typename Make, typename Take>
void MakeInOrder(std::size_t count, std::size_t threads, Make make, Take take) {
  threads = std::min(threads, count);
  const std::size_t results = pieces_in_order::kResultsPerMaker * (threads + 1);
  std::vector<Result> made(results);
  pieces_in_order::Ring ring(count, results);
  WorkerThreads workers(
      threads,
      [&](std::size_t thread) {
        std::size_t piece = 0;
        while (ring.HandOut(piece)) {
          make(thread, piece, made[piece % results]);
          ring.Made(piece);
        }
      },
      [&] { ring.Cancel(); });
  while (ring.NextToTake() < count) {
    std::size_t piece = 0;
    if (!ring.NextMadeOrHandOut(piece)) {
      make(threads, piece, made[piece % results]);
      ring.Made(piece);
      continue;
    }
    if (ring.Cancelled()) break;  // a thread failed: Join says how
    take(made[ring.NextToTake() % results]);
    ring.Taken();
  }
  workers.Join();
}

}  // namespace toolkit
