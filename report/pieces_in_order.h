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
// calling thread for each result in order of piece. The results live in four times as many
// slots as there are threads, each used again and again (a text keeps its room), so that the memory
// they hold stays small and nothing is allocated once they are as big as they get. A failure
// in `make` comes out here once the threads have stopped.
template <typename Result, typename Make, typename Take>
void MakeInOrder(std::size_t count, std::size_t threads, Make make, Take take) {
  threads = std::max<std::size_t>(threads, 1);
  // The threads are woken when half the slots are free, to make two pieces each.
  const std::size_t ahead = 4 * threads;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::mutex mutex;
  // Each side is woken only when it waits, and only for what it waits for: a wake is a call
  // into the system.
  std::condition_variable room, piece_made;
  std::vector<Result> slots(ahead);  // piece p is made in slots[p % ahead]
  std::vector<char> ready(ahead, 0);
  std::size_t next = 0, taken = 0;  // pieces claimed by a thread, pieces taken
  std::size_t threads_waiting = 0, taker_waits_for = kNone;
  bool stop = false;
  std::exception_ptr failure;

  auto work = [&](std::size_t thread) {
    for (;;) {
      std::size_t piece;
      {
        std::unique_lock lock(mutex);
        while (!stop && next < count && next >= taken + ahead) {
          ++threads_waiting;
          room.wait(lock);
          --threads_waiting;
        }
        if (stop || next >= count) return;
        piece = next++;
      }
      // The slot is this thread's alone until it is marked ready.
      bool failed = false;
      try {
        make(thread, piece, slots[piece % ahead]);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
        stop = failed = true;
      }
      bool wake;
      {
        std::lock_guard lock(mutex);
        ready[piece % ahead] = 1;
        wake = failed || taker_waits_for == piece;
      }
      if (wake) piece_made.notify_one();
      if (failed) {
        room.notify_all();
        return;
      }
    }
  };
  std::vector<std::thread> workers;
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    room.notify_all();
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (std::size_t t = 0; t < threads; ++t) {
      workers.push_back(platform::ThreadWithoutStopSignals([&work, t] { work(t); }));
    }
    for (std::size_t piece = 0; piece < count; ++piece) {
      {
        std::unique_lock lock(mutex);
        while (!stop && !ready[piece % ahead]) {
          taker_waits_for = piece;
          piece_made.wait(lock);
        }
        taker_waits_for = kNone;
        if (stop) break;
      }
      take(slots[piece % ahead]);
      bool wake;
      {
        std::lock_guard lock(mutex);
        ready[piece % ahead] = 0;
        taken = piece + 1;
        wake = threads_waiting > 0 && taken + ahead - next >= ahead / 2;
      }
      if (wake) room.notify_all();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace report
