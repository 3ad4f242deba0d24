// The marks of the client scan, put in the sub table by threads of their own while the scan
// goes on to the next client's file: the files are read and the table is marked side by side.
// The scan's thread only hands over the bytes it read, in the order it read them, a batch of
// many files at a time; each thread takes from every batch the words that fall in its own
// part of the client range and marks them, so that no two threads touch one list, the lists
// a thread touches stay in its cache, and the scan's thread does no more for a word than copy
// it.
//
// Between the first Add and Finish nobody else marks the table or reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // read; a file read in parts is added part by part. A trailing odd byte is no word.
  void Add(std::int16_t node, std::string_view words);
  // Waits until every mark added is in the table; a failure of a thread comes out here.
  void Finish();

 private:
  // One run's words, or those of a part of it, as bytes [begin, end) of its batch.
  struct Part {
    SubTable::Marking marking;  // as the table's StartMarking said when the run began
    std::size_t begin, end;
  };
  // The words of many files, one after the other. A batch is filled by the scan's thread,
  // read by every marking thread, and filled again once the last of them is done with it.
  struct Batch {
    std::vector<Part> parts;
    std::string bytes;
    std::atomic<std::size_t> readers_left{0};
  };
  class Marker;
  using Waiting = toolkit::BoundedQueue<Batch*>;
  void Publish();
  void Work(std::size_t thread);
  void CancelAll();

  SubTable& subs_;
  toolkit::MakersThreadOnly scan_thread_;
  // Every batch there is: no more than these wait for the threads, so that a slow one holds
  // the scan back instead of letting the words pile up in memory.
  std::vector<std::unique_ptr<Batch>> batches_;
  // The scan's thread alone: the batch that fills (none while every batch waits or is read).
  Batch* filling_ = nullptr;
  bool failed_ = false;                 // a thread failed: Finish says how
  std::unique_ptr<Marker> own_marker_;  // with no threads
  std::unique_ptr<Waiting> free_;       // batches read by every thread
  // One queue per thread: the scan's thread hands each batch to the first, each thread on
  // to the next.
  std::vector<std::unique_ptr<Waiting>> waiting_;
  bool finished_ = false;
  std::unique_ptr<toolkit::WorkerThreads> threads_;  // last: ends before what it uses goes
};

}  // namespace report
