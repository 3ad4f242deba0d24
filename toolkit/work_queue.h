// Work handed from the run's thread to threads of its own and back: one bounded queue between
// two sides, and the threads that serve it. Every stage of a run that gives work to threads
// (the files opened ahead of a scan, the client marks, the report's pieces) is built of these
// two, so that each holds the same rules:
//   - a side that waits is woken by the other side, by a Close or by a Cancel, never left;
//   - no more than so many items wait at once, so that a slow side holds the other back
//     instead of letting memory fill;
//   - an exception on a worker is caught there, the stage's queues are cancelled so that no
//     side waits for it any longer, and Join rethrows it on the run's thread, where it ends
//     the run as it would have on one thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace toolkit {

// Ends the program with a message naming the broken rule of the threads: a fault of the
// program's own code, which no input can cause, and which must not go on to corrupt a result.
[[noreturn]] void BrokenThreadRule(const char* rule);

// The one thread that may use an object: the one that made it.
class MakersThreadOnly {
 public:
  void Check(const char* rule) const {
    if (std::this_thread::get_id() != maker_) BrokenThreadRule(rule);
  }

 private:
  std::thread::id maker_ = std::this_thread::get_id();
};

template <typename Item>
class BoundedQueue {
 public:
  // At most `capacity` items wait (at least one).
  explicit BoundedQueue(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room, then adds the item; false (and the item dropped) once the queue is
  // cancelled. Nothing is pushed after Close.
  bool Push(Item item) {
    {
      std::unique_lock lock(mutex_);
      if (closed_) BrokenThreadRule("an item pushed after its queue was closed");
      while (!cancelled_ && items_.size() >= capacity_) {
        ++pushers_waiting_;
        room_.wait(lock);
        --pushers_waiting_;
      }
      if (cancelled_) return false;
      items_.push_back(std::move(item));
      if (poppers_waiting_ == 0) return true;
    }
    item_.notify_one();
    return true;
  }

  // Adds the item at once when there is room; false (and the item dropped) when there is none
  // or the queue is cancelled: for a side that must never wait for the other.
  bool TryPush(Item item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) BrokenThreadRule("an item pushed after its queue was closed");
      if (cancelled_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      if (poppers_waiting_ == 0) return true;
    }
    item_.notify_one();
    return true;
  }

  // Waits for an item and takes it; nothing once the queue is closed and empty, or
  // cancelled.
  std::optional<Item> Pop() {
    std::optional<Item> item;
    {
      std::unique_lock lock(mutex_);
      while (!cancelled_ && !closed_ && items_.empty()) {
        ++poppers_waiting_;
        item_.wait(lock);
        --poppers_waiting_;
      }
      if (cancelled_ || items_.empty()) return std::nullopt;
      item = std::move(items_.front());
      items_.pop_front();
      // A waiting pusher is woken once half the room is free, to add many in a row: a wake
      // is a call into the system.
      if (pushers_waiting_ == 0 || items_.size() > capacity_ / 2) return item;
    }
    room_.notify_all();
    return item;
  }

  // No more items come: Pop takes those that wait, then answers nothing.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    item_.notify_all();
  }

  bool Cancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Both sides stop at once: what waits is dropped, Push and Pop answer false and nothing.
  void Cancel() {
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      dropped.swap(items_);
    }
    room_.notify_all();
    item_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable room_, item_;
  std::deque<Item> items_;
  std::size_t pushers_waiting_ = 0, poppers_waiting_ = 0;
  bool closed_ = false, cancelled_ = false;
};

// Threads that each run `work(thread)` (thread from 0 to count - 1), started with the stop
// signals blocked so that those reach the run's own thread. `cancel` makes every wait of the
// stage return (it cancels the stage's queues): it is called when a worker fails, and when the
// threads go without a Join, as a run that ends early lets them go.
class WorkerThreads {
 public:
  WorkerThreads(std::size_t count, std::function<void(std::size_t thread)> work,
                std::function<void()> cancel);
  // Cancels unless joined, and waits for the threads; never throws.
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  std::size_t size() const { return threads_.size(); }
  // Waits until every thread has ended; the first failure of one is thrown here.
  void Join();

 private:
  void Run(std::size_t thread);
  void JoinAll();

  std::function<void(std::size_t)> work_;
  std::function<void()> cancel_;
  MakersThreadOnly owner_;
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
  bool joined_ = false;
};

}  // namespace toolkit
