// The marks of the client scan, put in the sub table by threads of their own while the scan
// goes on to the next client's file: the files are read and the table is marked side by side.
// Each thread takes every client's words and marks the numbers of its own part of the client
// range, so the lists it touches stay in its cache and no two threads touch one list.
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
    SubTable::Marking marking;  // as the table's StartMarking said when the node's run began
    std::string words;
  };
  using Batch = std::vector<Part>;
  class Marker;
  using Waiting = toolkit::BoundedQueue<std::shared_ptr<const Batch>>;
  void Publish();
  void Work(std::size_t thread);
  void CancelAll();

  SubTable& subs_;
  toolkit::MakersThreadOnly scan_thread_;
  Batch filling_;  // the scan's thread alone
  std::size_t filling_bytes_ = 0;
  std::unique_ptr<Marker> own_marker_;             // with no threads
  std::vector<std::unique_ptr<Waiting>> waiting_;  // one queue per thread
  bool finished_ = false;
  std::unique_ptr<toolkit::WorkerThreads> threads_;  // last: ends before what it uses goes
};

}  // namespace report
