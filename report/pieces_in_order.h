// Work cut in numbered pieces, made by several threads at once and taken in order by the
// thread that asked: the report's text is put together side by side and written as one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "toolkit/work_queue.h"

namespace report {

namespace pieces_in_order {
// Each thread has four results of its own: those free to be made into and those made.
inline constexpr std::size_t kResultsPerThread = 4;
template <typename Result>
struct Lane {
  toolkit::BoundedQueue<Result> free{kResultsPerThread}, made{kResultsPerThread};
};
}  // namespace pieces_in_order

// Calls make(thread, piece, result) for the pieces 0 to count - 1 and take(result) on the
// calling thread for each result in order of piece. Thread t of `threads` makes the pieces t,
// t + threads, t + 2 * threads and so on, so that the results come back in order from the
// threads in turn; with no threads the calling thread makes each piece itself. Each thread
// has four results of its own, used again and again (a text keeps its room): it makes a piece
// only into one that was taken, so the memory they hold stays small and nothing is allocated
// once they are as big as they get. A failure in `make` comes out here once the threads have
// stopped; one in `take` stops the threads and goes on out.
template <typename Result, typename Make, typename Take>
void MakeInOrder(std::size_t count, std::size_t threads, Make make, Take take) {
  threads = std::min(threads, count);
  if (threads == 0) {
    Result result;
    for (std::size_t piece = 0; piece < count; ++piece) {
      make(0, piece, result);
      take(result);
    }
    return;
  }
  using Lane = pieces_in_order::Lane<Result>;
  std::vector<std::unique_ptr<Lane>> lanes;
  for (std::size_t t = 0; t < threads; ++t) {
    lanes.push_back(std::make_unique<Lane>());
    for (std::size_t r = 0; r < pieces_in_order::kResultsPerThread; ++r) {
      lanes.back()->free.Push(Result());
    }
  }
  toolkit::WorkerThreads workers(
      threads,
      [&](std::size_t thread) {
        Lane& lane = *lanes[thread];
        for (std::size_t piece = thread; piece < count; piece += threads) {
          std::optional<Result> result = lane.free.Pop();
          if (!result) return;
          make(thread, piece, *result);
          if (!lane.made.Push(std::move(*result))) return;
        }
      },
      [&] {
        for (auto& lane : lanes) {
          lane->free.Cancel();
          lane->made.Cancel();
        }
      });
  for (std::size_t piece = 0; piece < count; ++piece) {
    Lane& lane = *lanes[piece % threads];
    std::optional<Result> result = lane.made.Pop();
    if (!result) break;  // a thread failed: Join says how
    take(*result);
    lane.free.Push(std::move(*result));
  }
  workers.Join();
}

}  // namespace report
