// The marks of the client scan, put in the sub table by threads of their own while the scan
// goes on to the next client's file: the files are read and the table is marked side by side.
// Each thread takes every client's words and marks the numbers of its own part of the client
// range, so the lists it touches stay in its cache and no two threads touch one list.
//
// Between the first Add and Finish nobody else marks the table or reads it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/sub_table.h"
#include "report/work_threads.h"

namespace report {

class ClientMarks {
 public:
  // `threads` from 1 to SubTable::kPools; the default suits the machine.
  explicit ClientMarks(SubTable& subs, std::size_t threads = WorkThreads());
  // Stops the threads, whatever they have not put in yet: a run that ends early reads no
  // table.
  ~ClientMarks();
  ClientMarks(const ClientMarks&) = delete;
  ClientMarks& operator=(const ClientMarks&) = delete;

  // Words of `node`'s subscription file, 16 bits each, low byte first, in the order they were
  // read; a file read in parts is added part by part.
  void Add(std::int16_t node, std::string words);
  // Waits until every mark added is in the table; a failure of a thread comes out here.
  void Finish();

 private:
  struct Part {
    std::int16_t node;
    bool resumed;  // as the table's StartMarking said when the node's run began
    std::string words;
  };
  using Batch = std::vector<Part>;
  void Publish();
  bool HasRoom() const;  // with the lock held
  void Work(std::size_t thread);
  void Stop();

  SubTable& subs_;
  std::size_t thread_count_;
  std::mutex mutex_;
  // Each side is woken only when it waits: the threads for a batch, the scan for room.
  std::condition_variable batch_waits_, room_;
  bool scan_waits_ = false;
  Batch filling_;  // the scan's thread alone
  std::size_t filling_bytes_ = 0;
  std::vector<std::deque<std::shared_ptr<const Batch>>> waiting_;  // one queue per thread
  bool finishing_ = false, stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace report
