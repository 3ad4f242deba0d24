// The honest floor of a report run: in one process, opens, reads and closes every input file
// of the board once, writes a file the size of the report and flushes it to disk, then writes
// a file the size of the work file and reads it back once. Both written files are removed.
// The report is handed to the disk as it is written and flushed at its end, as the report run
// does it.
//
//   io-floor MAIN_DIRECTORY OUT_DIRECTORY REPORT_BYTES WORK_BYTES [READERS]
//
// With READERS above one, that many threads read the input files side by side, each taking
// the next file not yet read: the floor of a run whose inputs are not in the page cache, where
// one reader would wait on each read in turn.
//
// A benchmark tool, not part of the programs: it calls the system directly, as a program that
// does nothing but the run's I/O would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlock = 256 * 1024;  // the programs' write-behind block
// The report is handed to the disk in steps of this many bytes as it is written, as the
// report run hands it.
constexpr long long kWriteOutStep = 4 * 1024 * 1024;

bool ReadOnce(const std::filesystem::path& path, char* buffer) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  ::fstat(fd, &st);
  auto left = static_cast<std::size_t>(st.st_size);
  off_t at = 0;
  while (left > 0) {
    ssize_t n = ::pread(fd, buffer, std::min(left, kBlock), at);
    if (n <= 0) break;
    left -= static_cast<std::size_t>(n);
    at += n;
  }
  ::close(fd);
  return true;
}

bool WriteFile(const std::filesystem::path& path, long long bytes, bool sync, char* buffer) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  long long written_out = 0;
  for (long long done = 0; done < bytes;) {
    auto n = static_cast<std::size_t>(std::min<long long>(bytes - done, kBlock));
    if (::write(fd, buffer, n) != static_cast<ssize_t>(n)) return false;
    done += static_cast<long long>(n);
    if (sync && done - written_out >= kWriteOutStep) {
      ::sync_file_range(fd, written_out, done - written_out, SYNC_FILE_RANGE_WRITE);
      written_out = done;
    }
  }
  if (sync && ::fsync(fd) != 0) return false;
  return ::close(fd) == 0;
}

// Reads every file once with that many threads, each taking the next file not yet read.
bool ReadAll(const std::vector<std::filesystem::path>& files, int readers) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto read_files = [&] {
    auto buffer = std::make_unique<char[]>(kBlock);
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
      if (!ReadOnce(files[i], buffer.get())) failed = true;
  };
  std::vector<std::jthread> threads;
  for (int t = 1; t < readers; ++t) threads.emplace_back(read_files);
  read_files();
  threads.clear();
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: io-floor MAIN_DIRECTORY OUT_DIRECTORY REPORT_BYTES WORK_BYTES [READERS]\n");
    return 2;
  }
  std::filesystem::path main_directory = argv[1], out = argv[2];
  long long report_bytes = std::atoll(argv[3]), work_bytes = std::atoll(argv[4]);
  int readers = argc == 6 ? std::max(1, std::atoi(argv[5])) : 1;
  auto buffer = std::make_unique<char[]>(kBlock);
  std::vector<std::filesystem::path> inputs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(main_directory)) {
    if (!entry.is_regular_file() || entry.path().filename() == "quorl.txt") continue;
    if (readers == 1) {
      if (!ReadOnce(entry.path(), buffer.get())) return 1;
    } else {
      inputs.push_back(entry.path());
    }
  }
  if (!ReadAll(inputs, readers)) return 1;
  std::filesystem::path report = out / "floor-report", work = out / "floor-work";
  if (!WriteFile(report, report_bytes, true, buffer.get())) return 1;
  if (!WriteFile(work, work_bytes, false, buffer.get())) return 1;
  if (!ReadOnce(work, buffer.get())) return 1;
  std::filesystem::remove(report);
  std::filesystem::remove(work);
  return 0;
}
