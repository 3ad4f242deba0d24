// Runs two commands alternately, PAIRS times each, and prints their median wall times, the
// median of the per-pair ratios (first over second), each one's peak memory, and the same
// medians for the CPU time (user and system) each spent:
//
//   compare-runs [--evict DIRECTORY] PAIRS FIRST... -- SECOND...
//   -> "median_first median_second median_ratio peak_first_kib peak_second_kib
//       median_cpu_first median_cpu_second median_cpu_ratio"
//
// A command's standard output goes into a pipe that this program drains, as a run piped into
// another program; a command that starts with the word "pty" runs on a pseudo-terminal
// instead, its output drained from the terminal's other side.
//
// --evict drops the pages of every file under DIRECTORY from the page cache before each run
// (written out first, as dirty pages cannot be dropped), so both sides start cold on those
// files alone; the rest of the machine's cache is left as it is.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Timed {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

struct Pages {
  std::size_t total = 0;
  std::size_t resident = 0;
};

// Counts the pages of a file that are in the page cache.
void CountResident(int fd, std::size_t bytes, Pages& pages) {
  if (bytes == 0) return;
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in_core((bytes + page - 1) / page);
  if (::mincore(map, bytes, in_core.data()) == 0) {
    pages.total += in_core.size();
    for (unsigned char c : in_core) pages.resident += c & 1u;
  }
  ::munmap(map, bytes);
}

// Writes out and drops from the page cache every file under the directory; with `count`,
// returns how many of their pages stayed (a file system without a page cache of its own keeps
// them all). The write-out waits for each file's dirty pages without a journal commit, so a
// board of tens of thousands of files is dropped in moments.
Pages Evict(const std::string& directory, bool count) {
  Pages pages;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::sync_file_range(fd, 0, 0,
                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                          SYNC_FILE_RANGE_WAIT_AFTER);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    if (count) {
      struct stat st {};
      ::fstat(fd, &st);
      CountResident(fd, static_cast<std::size_t>(st.st_size), pages);
    }
    ::close(fd);
  }
  return pages;
}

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
  timed.cpu_seconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "compare-runs: %s failed\n", command[0]);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> first, second;
  std::string evict;
  int at = 1;
  if (argc > 2 && std::strcmp(argv[1], "--evict") == 0) {
    evict = argv[2];
    at = 3;
  }
  bool past = false;
  for (int i = at + 1; i < argc; ++i) {
    if (!past && std::strcmp(argv[i], "--") == 0) {
      past = true;
      continue;
    }
    (past ? second : first).push_back(argv[i]);
  }
  int pairs = argc > at ? std::atoi(argv[at]) : 0;
  if (pairs < 1 || first.empty() || second.empty()) {
    std::fprintf(stderr, "usage: compare-runs [--evict DIRECTORY] PAIRS FIRST... -- SECOND...\n");
    return 2;
  }
  // Before a run: its inputs cold when asked, and a warning when they cannot be made so.
  bool first_eviction = true;
  auto before = [&evict, &first_eviction] {
    if (evict.empty()) return;
    Pages left = Evict(evict, std::exchange(first_eviction, false));
    if (left.total > 0 && left.resident * 20 > left.total)
      std::fprintf(stderr, "compare-runs: %zu of %zu pages under %s stayed in memory\n",
                   left.resident, left.total, evict.c_str());
  };
  std::vector<double> a, b, ratios, cpu_a, cpu_b, cpu_ratios;
  long peak_a = 0, peak_b = 0;
  for (int p = 0; p < pairs; ++p) {
    Timed ta, tb;
    before();
    if (!RunOnce(first, ta)) return 1;
    before();
    if (!RunOnce(second, tb)) return 1;
    a.push_back(ta.seconds);
    b.push_back(tb.seconds);
    ratios.push_back(ta.seconds / tb.seconds);
    cpu_a.push_back(ta.cpu_seconds);
    cpu_b.push_back(tb.cpu_seconds);
    cpu_ratios.push_back(ta.cpu_seconds / std::max(tb.cpu_seconds, 1e-6));
    peak_a = std::max(peak_a, ta.peak_kib);
    peak_b = std::max(peak_b, tb.peak_kib);
  }
  std::printf("%.4f %.4f %.3f %ld %ld %.4f %.4f %.3f\n", Median(a), Median(b), Median(ratios),
              peak_a, peak_b, Median(cpu_a), Median(cpu_b), Median(cpu_ratios));
  return 0;
}
