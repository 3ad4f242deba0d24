// The marks of the client scan, put in the sub table by a thread of their own while the scan
// goes on to the next client's file: the files are read and the table is marked side by side,
// and the table's lists stay in that thread's cache instead of being pushed out by the reads.
//
// Between the first Add and Finish only this thread touches the table.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/sub_table.h"

namespace report {

class ClientMarks {
 public:
  explicit ClientMarks(SubTable& subs);
  // Stops the thread, whatever it has not put in yet: a run that ends early reads no table.
  ~ClientMarks();
  ClientMarks(const ClientMarks&) = delete;
  ClientMarks& operator=(const ClientMarks&) = delete;

  // Words of `node`'s subscription file, 16 bits each, low byte first, in the order they were
  // read; a file read in parts is added part by part.
  void Add(std::int16_t node, std::string words);
  // Waits until every mark added is in the table; a failure of the thread comes out here.
  void Finish();

 private:
  struct Part {
    std::int16_t node;
    std::string words;
  };
  void Work();

  SubTable& subs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Part> waiting_;
  std::size_t waiting_bytes_ = 0;
  bool finishing_ = false, stopping_ = false, ended_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace report
