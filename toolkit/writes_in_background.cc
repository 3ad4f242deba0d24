/*
 * Passes blocks from the program's thread to a writing thread through a short queue. Put moves a
 * block in and takes back an already written string for its room, and Work writes the blocks in
 * the order they came. The mutex guards the queue, the flags and the first failure, while the file
 * is written with the mutex released.
 */
#include "toolkit/writes_in_background.h"

#include "platform/stop_signals.h"

namespace toolkit {

namespace {
// Blocks that may wait to be written.
constexpr std::size_t kMostWaiting = 4;
// The disk is asked for the bytes in steps of this many.
constexpr std::int64_t kWriteOutStep = 4 * 1024 * 1024;
}  // namespace

void WriteOutSteps::Written(platform::File& file, std::int64_t end) {
  // With blocks of 1 MiB the first request comes after the fourth block and covers all 4 MiB.
  if (!early || end - asked_to < kWriteOutStep) return;
  file.StartWriteOut(asked_to, end - asked_to);
  asked_to = end;
}

WritesInBackground::WritesInBackground(platform::File& file, WriteOutSteps steps)
    : file_(file), steps_(steps) {
  thread_ = platform::ThreadWithoutStopSignals([this] { Work(); });
}

WritesInBackground::~WritesInBackground() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  put_.notify_one();
  thread_.join();
}

void WritesInBackground::Put(std::int64_t offset, std::string& block) {
  std::string room;
  bool wake;
  {
    std::unique_lock lock(mutex_);
    while (waiting_.size() >= kMostWaiting) {
      putter_waits_ = true;
      written_.wait(lock);
      putter_waits_ = false;
    }
    waiting_.emplace_back(offset, std::move(block));
    if (!spare_.empty()) {
      room = std::move(spare_.back());
      spare_.pop_back();
    }
    // Read under the mutex: if the thread isn't waiting now, it will look at the queue again
    // before it sleeps, so no wake-up is lost.
    wake = thread_waits_;
  }
  if (wake) put_.notify_one();
  block = std::move(room);
  block.clear();
}

std::error_code WritesInBackground::Wait() {
  std::unique_lock lock(mutex_);
  // The block being written has already left the queue, so an empty queue alone doesn't mean that
  // everything is written.
  while (!waiting_.empty() || writing_) {
    putter_waits_ = true;
    written_.wait(lock);
    putter_waits_ = false;
  }
  return failure_;
}

std::error_code WritesInBackground::Failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void WritesInBackground::Work() {
  for (;;) {
    std::pair<std::int64_t, std::string> block;
    {
      std::unique_lock lock(mutex_);
      while (waiting_.empty() && !stopping_) {
        thread_waits_ = true;
        put_.wait(lock);
        thread_waits_ = false;
      }
      if (waiting_.empty()) return;  // stopping, and everything is written
      block = std::move(waiting_.front());
      waiting_.pop_front();
      writing_ = true;
    }
    std::error_code error;
    // After a failure the blocks are still taken off the queue, unwritten, so that Put and Wait
    // don't wait forever.
    if (!Failure()) {
      error = file_.WriteAt(block.first, block.second);
      if (!error) steps_.Written(file_, block.first + std::int64_t(block.second.size()));
    }
    bool wake;
    {
      std::lock_guard lock(mutex_);
      if (error && !failure_) failure_ = error;
      writing_ = false;
      spare_.push_back(std::move(block.second));
      wake = putter_waits_;
    }
    if (wake) written_.notify_one();
  }
}

}  // namespace toolkit
