#include "toolkit/open_trace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/dry_run_file_system.h"
#include "platform/file_system.h"
#include "tests/faulty_file_system.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"

namespace toolkit {
namespace {

using testing_support::ReadFile;
using testing_support::ScopedTempDir;

// The n-th entry, of a varying length so that entries fall across the steps' ends.
std::string Entry(int n) {
  return "File=AREA" + std::to_string(n) + std::string(static_cast<std::size_t>(n % 37), 'x') +
         "\r\n    Mode=BINARY\r\n    Access=READ\r\n    Number=1\r\n    Length=0\r\n";
}

std::string Entries(int count) {
  std::string all;
  for (int n = 0; n < count; ++n) all += Entry(n);
  return all;
}

std::unique_ptr<platform::File> OpenToWrite(platform::FileSystem& file_system,
                                            const std::filesystem::path& path) {
  std::error_code error;
  auto file = file_system.Open(
      path, {.access = platform::Access::kReadWrite, .create = true, .truncate = true}, error);
  EXPECT_TRUE(file) << path << ": " << error.message();
  return file;
}

// Counts the writes that reach the file: the entries must go in without them.
class CountedFile : public platform::FileWrapper {
 public:
  CountedFile(std::unique_ptr<platform::File> inner, int& writes)
      : FileWrapper(std::move(inner)), writes_(writes) {}
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    ++writes_;
    return target_->WriteAt(offset, data);
  }

 private:
  int& writes_;
};

// A run killed outright after any number of entries, within the first step, at its end and
// several steps on, leaves every entry appended so far, whole, with only NUL bytes after the
// last. The same run ended leaves exactly its entries, byte for byte.
TEST(OpenTrace, AKilledRunLeavesEveryEntryAndAnEndedOneExactlyThem) {
  const int counts[] = {0, 1, 2, 2500, 2700, 20000, 61000};
  for (int count : counts) {
    ScopedTempDir dir;
    const auto killed = dir.path() / "killed.log";
    const auto ended = dir.path() / "ended.log";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Neither destructors nor exit handlers: the trace stays as the kill finds it.
      platform::RealFileSystem real;
      OpenTrace trace("KILLED.LOG", killed.string(), OpenToWrite(real, killed));
      for (int n = 0; n < count; ++n) trace.Append(Entry(n));
      ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << count << ": " << status;
    const std::string left = ReadFile(killed);
    const std::string entries = Entries(count);
    EXPECT_TRUE(TraceEntries(left) == entries) << count << " entries, " << left.size() << " bytes";
    EXPECT_EQ(left.find_first_not_of('\0', entries.size()), std::string::npos) << count;

    platform::RealFileSystem real;
    {
      OpenTrace trace("ENDED.LOG", ended.string(), OpenToWrite(real, ended));
      for (int n = 0; n < count; ++n) trace.Append(Entry(n));
    }
    EXPECT_TRUE(ReadFile(ended) == entries) << count << " entries";
  }
}

// Killed from outside while it appends, at moments spread over its appending, a run leaves
// the entries it made, first to last, and at most the start of the one it was making. A kill
// is mostly taken where the copy of an entry faults a page in, so under a busy machine half an
// entry was left often before the pages were faulted in first.
TEST(OpenTrace, AKillWhileAppendingLeavesItsEntriesAndAtMostTheStartOfOneMore) {
  constexpr int kKills = 40;
  constexpr int kMostEntries = 400000;
  const std::string all = Entries(kMostEntries);
  int cut_short = 0;    // kills that came before the last entry
  int cut_entries = 0;  // kills that came in the middle of an entry's copy
  for (int kill = 0; kill < kKills; ++kill) {
    ScopedTempDir dir;
    const auto path = dir.path() / "killed.log";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::RealFileSystem real;
      OpenTrace trace("KILLED.LOG", path.string(), OpenToWrite(real, path));
      char go = 1;
      if (::write(ready[1], &go, 1) != 1) ::_exit(2);
      for (int n = 0; n < kMostEntries; ++n) trace.Append(Entry(n));
      ::_exit(0);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(250 * (kill + 1)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) continue;  // it had appended them all
    ++cut_short;
    const std::string left = ReadFile(path);
    const std::string_view entries = TraceEntries(left);
    ASSERT_LE(entries.size(), all.size()) << kill;
    EXPECT_TRUE(all.starts_with(entries)) << kill << ": the entries are not the first ones";
    // The pages an entry goes into are faulted in before it is copied, so a kill (taken at a
    // fault) seldom cuts the entry being made; an interrupt in the middle of the copy still
    // may, and only that one: every entry before it is whole, as the check above shows.
    if (!entries.empty() && !entries.ends_with("    Length=0\r\n")) ++cut_entries;
  }
  EXPECT_GE(cut_short, kKills / 2);
  // Without the faulting in, most kills under load cut an entry.
  EXPECT_LE(cut_entries, kKills / 8) << "kills that cut the entry being made";
}

// On a file that can be mapped the entries take no write each; on one kept in memory, or on a
// disk without room for a step, each is written as it comes and the file holds exactly the
// entries at every moment, a full disk refusing the entry that does not fit.
TEST(OpenTrace, EntriesGoInWithoutAWriteEachWhereTheFileMaps) {
  ScopedTempDir dir;
  const auto path = dir.path() / "trace.log";
  platform::RealFileSystem real;
  int writes = 0;
  {
    OpenTrace trace("TRACE.LOG", path.string(),
                    std::make_unique<CountedFile>(OpenToWrite(real, path), writes));
    for (int n = 0; n < 10000; ++n) trace.Append(Entry(n));
    EXPECT_EQ(TraceEntries(ReadFile(path)), Entries(10000));
  }
  EXPECT_EQ(writes, 0);
  EXPECT_TRUE(ReadFile(path) == Entries(10000));

  testing_support::FaultyFileSystem filling(real);
  const std::string fits = Entries(3);
  filling.FillDiskAfter(static_cast<std::int64_t>(fits.size()));
  OpenTrace trace("TRACE.LOG", path.string(), OpenToWrite(filling, path));
  for (int n = 0; n < 3; ++n) {
    trace.Append(Entry(n));
    EXPECT_EQ(ReadFile(path), Entries(n + 1)) << n;
  }
  try {
    trace.Append(Entry(3));
    ADD_FAILURE() << "an entry went in on a full disk";
  } catch (const FileError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot write TRACE.LOG (" + path.string() + "): No space left on device");
  }
  trace.Close();
  EXPECT_EQ(ReadFile(path), fits);

  platform::DryRunFileSystem memory(real);
  OpenTrace kept("TRACE.LOG", path.string(), OpenToWrite(memory, path));
  for (int n = 0; n < 5; ++n) kept.Append(Entry(n));
  kept.Close();
  std::string in_memory;
  ASSERT_FALSE(platform::ReadWholeFile(memory, path, in_memory));
  EXPECT_EQ(in_memory, Entries(5));
}

// Another program cutting the trace short under the run (to nothing, or into the entries) makes
// the next entry a write error naming the file, not a bus error that kills the run.
TEST(OpenTrace, AFileCutShortByAnotherProgramIsAWriteErrorNamingIt) {
  for (const off_t cut_to : {off_t{0}, off_t{4096}}) {
    ScopedTempDir dir;
    const auto path = dir.path() / "cut.log";
    platform::RealFileSystem real;
    OpenTrace trace("CUT.LOG", path.string(), OpenToWrite(real, path));
    for (int n = 0; n < 200; ++n) trace.Append(Entry(n));
    ASSERT_EQ(::truncate(path.c_str(), cut_to), 0);
    try {
      for (int n = 200; n < 400; ++n) trace.Append(Entry(n));
      ADD_FAILURE() << cut_to << ": no error";
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot write CUT.LOG (" + path.string() +
                    "): the file was cut short by another program")
          << cut_to;
    }
    EXPECT_FALSE(trace.IsOpen()) << cut_to;
    trace.Close();
    EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(cut_to));
  }
}

// A bus error outside the trace's mapping ends the process as it would without the trace.
TEST(OpenTrace, ABusErrorElsewhereStillEndsTheProcess) {
  ScopedTempDir dir;
  const auto trace_path = dir.path() / "trace.log";
  const auto other = dir.path() / "other.bin";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::RealFileSystem real;
    OpenTrace trace("TRACE.LOG", trace_path.string(), OpenToWrite(real, trace_path));
    trace.Append(Entry(0));
    int fd = ::open(other.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::ftruncate(fd, 8192) != 0) ::_exit(2);
    auto* bytes = static_cast<volatile char*>(
        ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (bytes == MAP_FAILED || ::ftruncate(fd, 0) != 0) ::_exit(3);
    bytes[4096] = 1;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Under a sanitizer, the sanitizer's report of the bus error ends it (status 1 or 66).
  const bool reported = WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
                        WEXITSTATUS(status) != 2 && WEXITSTATUS(status) != 3;
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || reported) << status;
}

TEST(OpenTrace, TraceEntriesLeaveOutOnlyTheNulBytesAtTheEnd) {
  struct Case {
    std::string bytes, entries;
  };
  const Case cases[] = {{"", ""},
                        {std::string(4096, '\0'), ""},
                        {"File=A\r\n", "File=A\r\n"},
                        {"File=A\r\n" + std::string(10, '\0'), "File=A\r\n"},
                        {std::string("File=\0A\r\n\0", 10), std::string("File=\0A\r\n", 9)}};
  for (const Case& c : cases) EXPECT_EQ(TraceEntries(c.bytes), c.entries) << c.bytes.size();
}

}  // namespace
}  // namespace toolkit
