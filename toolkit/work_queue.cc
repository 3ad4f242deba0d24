/*
 * Carries worker threads from start to join: each passes through Run, which keeps the first
 * exception in failure_ until Join has seen them all end.
 */
#include "toolkit/work_queue.h"

#include <cstdio>
#include <cstdlib>

#include "platform/stop_signals.h"

namespace toolkit {

void BrokenThreadRule(const char* rule) {
  std::fprintf(stderr, "broken thread rule: %s\n", rule);
  std::abort();
}

WorkerThreads::WorkerThreads(std::size_t count, std::function<void(std::size_t)> work,
                             std::function<void()> cancel)
    : work_(std::move(work)), cancel_(std::move(cancel)) {
  // A constructor that throws gets no destructor call, and destroying a joinable std::thread
  // terminates the program, so threads already started are ended here.
  try {
    for (std::size_t t = 0; t < count; ++t) {
      threads_.push_back(platform::ThreadWithoutStopSignals([this, t] { Run(t); }));
    }
  } catch (...) {
    cancel_();
    JoinAll();
    throw;
  }
}

WorkerThreads::~WorkerThreads() {
  if (!joined_) cancel_();
  JoinAll();
}

void WorkerThreads::Run(std::size_t thread) {
  try {
    work_(thread);
  } catch (...) {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      if (!failure_) {
        failure_ = std::current_exception();
        first = true;
      }
    }
    // Later failures are dropped without a second cancel.
    if (first) cancel_();
  }
}

void WorkerThreads::JoinAll() {
  for (std::thread& thread : threads_) {
    // The destructor repeats this after Join, when no thread is joinable any more.
    if (thread.joinable()) thread.join();
  }
}

void WorkerThreads::Join() {
  owner_.Check("worker threads joined from a thread other than the one that started them");
  JoinAll();
  joined_ = true;
  // Read without the lock: the joined threads can no longer write it.
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace toolkit
