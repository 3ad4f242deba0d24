// Work cut in numbered pieces, made by several threads at once and taken in order by the
// thread that asked: the report's text is put together side by side and written as one.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "report/work_threads.h"

namespace report {

// Calls make(thread, piece, result) for the pieces 0 to count - 1 on `threads` threads
// (`thread` from 0 to threads - 1, for what each keeps of its own) and take(result) on the
// calling thread for each result in order of piece. The results live in twice as many slots
// as there are threads, each used again and again (a text keeps its room), so that the memory
// they hold stays small and nothing is allocated once they are as big as they get. A failure
// in `make` comes out here once the threads have stopped.
template <typename Result, typename Make, typename Take>
void MakeInOrder(std::size_t count, std::size_t threads, Make make, Take take) {
  threads = std::max<std::size_t>(threads, 1);
  const std::size_t ahead = 2 * threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Result> slots(ahead);  // piece p is made in slots[p % ahead]
  std::vector<char> ready(ahead, 0);
  std::size_t next = 0, taken = 0;  // pieces claimed by a thread, pieces taken
  bool stop = false;
  std::exception_ptr failure;

  auto work = [&](std::size_t thread) {
    for (;;) {
      std::size_t piece;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || next >= count || next < taken + ahead; });
        if (stop || next >= count) return;
        piece = next++;
      }
      // The slot is this thread's alone until it is marked ready.
      try {
        make(thread, piece, slots[piece % ahead]);
      } catch (...) {
        {
          std::lock_guard lock(mutex);
          if (!failure) failure = std::current_exception();
          stop = true;
        }
        changed.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex);
        ready[piece % ahead] = 1;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (std::size_t t = 0; t < threads; ++t) {
      workers.push_back(platform::ThreadWithoutStopSignals([&work, t] { work(t); }));
    }
    for (std::size_t piece = 0; piece < count; ++piece) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || ready[piece % ahead]; });
        if (stop) break;
      }
      take(slots[piece % ahead]);
      {
        std::lock_guard lock(mutex);
        ready[piece % ahead] = 0;
        taken = piece + 1;
      }
      changed.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace report
