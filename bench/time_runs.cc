// Runs a command several times and prints its median wall time and its peak memory.
//
//   time-runs RUNS command [arguments...]
//
// Prints "median_seconds max_rss_kib" on one line.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: time-runs RUNS command [arguments...]\n");
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<double> seconds;
  long peak = 0;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      // The command's own output would mix with the figures.
      if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "time-runs: %s failed\n", argv[2]);
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(end - start).count());
    peak = std::max(peak, usage.ru_maxrss);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.3f %ld\n", seconds[seconds.size() / 2], peak);
  return 0;
}
