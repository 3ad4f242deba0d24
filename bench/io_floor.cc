// The honest floor of a report run: in one process, opens, reads and closes every input file
// of the board once, writes a file the size of the report and flushes it to disk, then writes
// a file the size of the work file and reads it back once. Both written files are removed.
// The report is handed to the disk as it is written and flushed at its end, as the report run
// does it.
//
//   io-floor MAIN_DIRECTORY OUT_DIRECTORY REPORT_BYTES WORK_BYTES
//
// A benchmark tool, not part of the programs: it calls the system directly, as a program that
// does nothing but the run's I/O would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: io-floor MAIN_DIRECTORY OUT_DIRECTORY REPORT_BYTES WORK_BYTES\n");
    return 2;
  }
  std::filesystem::path main_directory = argv[1], out = argv[2];
  long long report_bytes = std::atoll(argv[3]), work_bytes = std::atoll(argv[4]);
  auto buffer = std::make_unique<char[]>(kBlock);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(main_directory)) {
    if (!entry.is_regular_file() || entry.path().filename() == "quorl.txt") continue;
    if (!ReadOnce(entry.path(), buffer.get())) return 1;
  }
  std::filesystem::path report = out / "floor-report", work = out / "floor-work";
  if (!WriteFile(report, report_bytes, true, buffer.get())) return 1;
  if (!WriteFile(work, work_bytes, false, buffer.get())) return 1;
  if (!ReadOnce(work, buffer.get())) return 1;
  std::filesystem::remove(report);
  std::filesystem::remove(work);
  return 0;
}
