// The marks of the client scan, put in the sub table by threads of their own while the scan
// goes on to the next client's file: the files are read and the table is marked side by side.
// The scan's thread sorts each run of one node's words into a share per thread by the part
// of the client range they fall in; each thread marks the numbers of its own share, in order of
// number and each once, so the lists it touches stay in its cache, no two threads touch one
// list, and no thread goes through words that are not its own.
//
// Between the first Add and Finish nobody else marks the table or reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "report/sub_table.h"
#include "report/work_threads.h"
#include "toolkit/work_queue.h"

namespace report {

class ClientMarks {
 public:
  // `threads` up to SubTable::kPools; with none the scan's thread marks each batch itself.
  // The default suits the cores the process may use. One ClientMarks at a time marks a table,
  // and only the thread that made it calls Add and Finish.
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
    SubTable::Marking marking;  // as the table's StartMarking said when the run began
    // The words of each thread's part of the client range, in the order they came.
    std::vector<std::vector<std::uint16_t>> shares;
  };
  using Batch = std::vector<Part>;
  class Marker;
  using Waiting = toolkit::BoundedQueue<std::shared_ptr<const Batch>>;
  void Publish();
  void Work(std::size_t thread);
  void CancelAll();

  SubTable& subs_;
  toolkit::MakersThreadOnly scan_thread_;
  // Which thread's share a number is in, by the number / 64.
  std::vector<std::uint8_t> share_of_;
  // The scan's thread alone: the batch that fills, its last part the run's that goes on.
  Batch filling_;
  std::size_t filling_bytes_ = 0;
  std::unique_ptr<Marker> own_marker_;             // with no threads
  std::vector<std::unique_ptr<Waiting>> waiting_;  // one queue per thread
  bool finished_ = false;
  std::unique_ptr<toolkit::WorkerThreads> threads_;  // last: ends before what it uses goes
};

}  // namespace report
