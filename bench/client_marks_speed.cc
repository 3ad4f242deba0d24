// The client scan's marking on its own, without the files: a sub table like the bench
// board's (entries numbered 1 up, in ranges), clients of random words as its subscription
// files hold, marked through ClientMarks as a run marks them. Prints the CPU time the marking
// took per mark, all threads together, and its wall time.
//
//   client-marks-speed [entries clients words threads]
//
// `threads` defaults to what a run on the cores the process may use would take.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "report/client_marks.h"
#include "report/sub_table.h"
#include "report/work_threads.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const long entries = argc > 1 ? std::stol(argv[1]) : 1000000;
  const long clients = argc > 2 ? std::stol(argv[2]) : 5000;
  const long words = argc > 3 ? std::stol(argv[3]) : 2000;
  const std::size_t threads = argc > 4 ? std::stoul(argv[4]) : report::WorkThreads();

  std::mt19937 random(1993);
  std::uniform_int_distribution<int> word(1, 65535);
  std::vector<std::string> files(static_cast<std::size_t>(clients));
  for (std::string& file : files) {
    for (long w = 0; w < words; ++w) {
      int value = word(random);
      file.push_back(static_cast<char>(value & 0xFF));
      file.push_back(static_cast<char>(value >> 8));
    }
  }
  report::SubTable table;
  table.Reset(static_cast<std::size_t>(entries));
  for (long e = 1; e <= entries; ++e) table.SetSubNumber(std::size_t(e), std::int32_t(e));
  table.SetSubCount(static_cast<std::size_t>(entries));
  table.BuildIndex();

  const double cpu_before = CpuSeconds();
  const auto wall_before = std::chrono::steady_clock::now();
  {
    report::ClientMarks marks(table, threads);
    for (long c = 0; c < clients; ++c) {
      marks.Add(static_cast<std::int16_t>(2 + c), files[static_cast<std::size_t>(c)]);
    }
    marks.Finish();
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  const double cpu = CpuSeconds() - cpu_before;
  const double marks = double(clients) * double(words);
  std::printf("%.0f marks on %zu threads: %.2f ns of CPU per mark, %.1f ms CPU, %.1f ms wall\n",
              marks, threads, cpu / marks * 1e9, cpu * 1e3, wall * 1e3);
  return 0;
}
