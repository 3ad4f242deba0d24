// Blocks written to one file, in order, by a thread of their own, so that the program goes on
// while the system copies them: for big files written from start to end (the report run's
// work file and report).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace toolkit {

// Asks the system to start putting a file's bytes on the disk in steps as they are written,
// for a file that must reach the disk whole at its end: the sync there then waits for little.
struct WriteOutSteps {
  bool early = false;
  std::int64_t asked_to = 0;  // the disk was asked for the bytes before this
  // The bytes before `end` are written.
  void Written(platform::File& file, std::int64_t end);
};

class WritesInBackground {
 public:
  // `file` outlives this; nobody else writes it or asks it anything until Wait returns.
  WritesInBackground(platform::File& file, WriteOutSteps steps);
  // Writes what waits, then stops.
  ~WritesInBackground();
  WritesInBackground(const WritesInBackground&) = delete;
  WritesInBackground& operator=(const WritesInBackground&) = delete;

  // Hands the block over to be written at `offset`; `block` comes back empty with room for the
  // next. Waits while a few blocks wait already, so that the memory they hold stays small.
  void Put(std::int64_t offset, std::string& block);
  // Waits until every block handed over is written: the first failure, if any. After a
  // failure the blocks that follow are not written.
  std::error_code Wait();
  // The first failure so far, without waiting.
  std::error_code Failure();

 private:
  void Work();

  platform::File& file_;
  WriteOutSteps steps_;
  std::mutex mutex_;
  std::condition_variable put_, written_;
  std::deque<std::pair<std::int64_t, std::string>> waiting_;
  std::vector<std::string> spare_;  // written blocks, for their room
  bool writing_ = false, stopping_ = false, thread_waits_ = false, putter_waits_ = false;
  std::error_code failure_;
  std::thread thread_;
};

}  // namespace toolkit
