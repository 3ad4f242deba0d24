// Runs two commands alternately, PAIRS times each, and prints their median wall times, the
// median of the per-pair ratios (first over second) and each one's peak memory:
//
//   compare-runs PAIRS FIRST... -- SECOND...
//   -> "median_first median_second median_ratio peak_first_kib peak_second_kib"
//
// A command's standard output goes into a pipe that this program drains, as a run piped into
// another program; a command that starts with the word "pty" runs on a pseudo-terminal
// instead, its output drained from the terminal's other side.
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Timed {
  double seconds = 0;
  long peak_kib = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool RunOnce(std::vector<char*> command, Timed& timed) {
  bool on_pty = std::strcmp(command[0], "pty") == 0;
  if (on_pty) command.erase(command.begin());
  command.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  int out = -1;
  pid_t pid;
  if (on_pty) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid = forkpty(&out, nullptr, nullptr, &size);
  } else {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return false;
    pid = fork();
    if (pid == 0) {
      dup2(pipe_ends[1], 1);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
    } else {
      close(pipe_ends[1]);
      out = pipe_ends[0];
    }
  }
  if (pid < 0) return false;
  if (pid == 0) {
    execvp(command[0], command.data());
    _exit(127);
  }
  char buffer[65536];
  while (read(out, buffer, sizeof buffer) > 0) {
  }
  close(out);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  timed.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "compare-runs: %s failed\n", command[0]);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> first, second;
  bool past = false;
  for (int i = 2; i < argc; ++i) {
    if (!past && std::strcmp(argv[i], "--") == 0) {
      past = true;
      continue;
    }
    (past ? second : first).push_back(argv[i]);
  }
  int pairs = argc > 1 ? std::atoi(argv[1]) : 0;
  if (pairs < 1 || first.empty() || second.empty()) {
    std::fprintf(stderr, "usage: compare-runs PAIRS FIRST... -- SECOND...\n");
    return 2;
  }
  std::vector<double> a, b, ratios;
  long peak_a = 0, peak_b = 0;
  for (int p = 0; p < pairs; ++p) {
    Timed ta, tb;
    if (!RunOnce(first, ta) || !RunOnce(second, tb)) return 1;
    a.push_back(ta.seconds);
    b.push_back(tb.seconds);
    ratios.push_back(ta.seconds / tb.seconds);
    peak_a = std::max(peak_a, ta.peak_kib);
    peak_b = std::max(peak_b, tb.peak_kib);
  }
  std::printf("%.4f %.4f %.3f %ld %ld\n", Median(a), Median(b), Median(ratios), peak_a, peak_b);
  return 0;
}
