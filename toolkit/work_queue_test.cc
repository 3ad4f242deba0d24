#include "toolkit/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/errors.h"

namespace toolkit {
namespace {

// A failure on a worker reaches the run's thread as the same exception, and no side is left
// waiting for the worker that failed: the scan blocked on a full queue and the other workers
// blocked on empty ones all return.
TEST(WorkerThreads, AFailureOnAWorkerIsRethrownOnTheRunsThread) {
  BoundedQueue<int> full(2), idle(2);
  auto cancel = [&] {
    full.Cancel();
    idle.Cancel();
  };
  WorkerThreads workers(
      3,
      [&](std::size_t thread) {
        if (thread == 0) throw FileError("cannot write C:\\KOVA\\x: No space left on device");
        while (idle.Pop()) {
        }
      },
      cancel);
  // Nobody takes these: the third Push waits until the failure cancels the queue.
  bool pushed = true;
  for (int k = 0; k < 3 && pushed; ++k) pushed = full.Push(k);
  EXPECT_FALSE(pushed);
  try {
    workers.Join();
    ADD_FAILURE() << "no failure came out";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "cannot write C:\\KOVA\\x: No space left on device");
  }
}

// A run that ends early lets its workers go without a Join: they stop waiting at once, and
// what waited in their queue is dropped.
TEST(WorkerThreads, GoingWithoutAJoinStopsEveryWait) {
  BoundedQueue<std::string> queue(1);
  std::atomic<int> taken = 0;
  {
    WorkerThreads workers(
        2,
        [&](std::size_t) {
          while (queue.Pop()) ++taken;
        },
        [&] { queue.Cancel(); });
    EXPECT_TRUE(queue.Push("one"));
  }
  EXPECT_LE(taken.load(), 1);
  EXPECT_FALSE(queue.Push("after"));
}

// Items come out in the order they went in, also across a queue much smaller than the work;
// a closed queue gives what it holds before it says it is done.
TEST(BoundedQueue, KeepsOrderAndGivesWhatItHoldsAfterClose) {
  BoundedQueue<int> queue(3);
  std::vector<int> got;
  WorkerThreads consumer(
      1,
      [&](std::size_t) {
        while (auto item = queue.Pop()) got.push_back(*item);
      },
      [&] { queue.Cancel(); });
  for (int k = 0; k < 1000; ++k) ASSERT_TRUE(queue.Push(k));
  queue.Close();
  consumer.Join();
  ASSERT_EQ(got.size(), 1000u);
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(got[static_cast<std::size_t>(k)], k);
}

// A side that must not wait adds only while there is room, and nothing once the queue is
// cancelled; what it added is taken in order.
TEST(BoundedQueue, TryPushAddsOnlyWhileThereIsRoom) {
  BoundedQueue<int> queue(2);
  EXPECT_TRUE(queue.TryPush(1));
  EXPECT_TRUE(queue.TryPush(2));
  EXPECT_FALSE(queue.TryPush(3));
  EXPECT_EQ(queue.Pop(), 1);
  EXPECT_TRUE(queue.TryPush(4));
  EXPECT_EQ(queue.Pop(), 2);
  EXPECT_EQ(queue.Pop(), 4);
  queue.Cancel();
  EXPECT_FALSE(queue.TryPush(5));
  EXPECT_EQ(queue.Pop(), std::nullopt);
}

}  // namespace
}  // namespace toolkit
