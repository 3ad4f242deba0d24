#include "toolkit/writes_in_background.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace toolkit {
namespace {

// A file in memory that fails every write at or past `fail_at`, and notes the disk being asked
// for its bytes.
class MemoryFile : public platform::File {
 public:
  explicit MemoryFile(std::int64_t fail_at = -1) : fail_at_(fail_at) {}
  std::error_code ReadAt(std::int64_t, std::span<char>, std::size_t& got) override {
    got = 0;
    return {};
  }
  std::error_code WriteAt(std::int64_t offset, std::span<const char> data) override {
    std::lock_guard lock(mutex_);
    if (fail_at_ >= 0 && offset + std::int64_t(data.size()) > fail_at_) {
      return std::make_error_code(std::errc::no_space_on_device);
    }
    if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size(), '\0');
    bytes_.replace(static_cast<std::size_t>(offset), data.size(), data.data(), data.size());
    return {};
  }
  std::error_code Size(std::int64_t& size) override {
    size = static_cast<std::int64_t>(bytes_.size());
    return {};
  }
  std::error_code Sync() override { return {}; }
  void StartWriteOut(std::int64_t offset, std::int64_t length) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(offset + length);
  }
  std::string Bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  std::vector<std::int64_t> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::int64_t fail_at_;
  std::string bytes_;
  std::vector<std::int64_t> asked_;
};

std::string Block(char c, std::size_t size) { return std::string(size, c); }

// Blocks handed over land in order where they belong, the disk is asked for them in steps as
// they are written, and each handed-back block is empty.
TEST(WritesInBackground, WritesEveryBlockInOrder) {
  MemoryFile file;
  std::string expected;
  {
    WritesInBackground writes(file, {.early = true, .asked_to = 0});
    constexpr std::size_t kBlock = 1024 * 1024;
    for (int k = 0; k < 20; ++k) {
      std::string block = Block(static_cast<char>('a' + k), kBlock);
      expected += block;
      writes.Put(std::int64_t(k) * kBlock, block);
      EXPECT_TRUE(block.empty());
    }
    EXPECT_FALSE(writes.Wait());
    EXPECT_EQ(file.Bytes(), expected);
  }
  std::vector<std::int64_t> asked = file.Asked();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back() % (4 * 1024 * 1024), 0);
  EXPECT_LE(asked.back(), std::int64_t(expected.size()));
}

// A failure is kept and told at the next wait; nothing after the failed block is written.
TEST(WritesInBackground, AFailureStopsTheWritesAndIsTold) {
  MemoryFile file(3000);
  WritesInBackground writes(file, {});
  for (int k = 0; k < 5; ++k) {
    std::string block = Block('x', 1000);
    writes.Put(std::int64_t(k) * 1000, block);
  }
  EXPECT_EQ(writes.Wait(), std::errc::no_space_on_device);
  EXPECT_EQ(writes.Failure(), std::errc::no_space_on_device);
  EXPECT_EQ(file.Bytes(), Block('x', 3000));  // the blocks before the full disk
}

// Through the file layer: a channel written in the background holds the same bytes as one
// written in its own thread, reads back what was written before (records of a work file),
// and a length asked for counts what is on its way.
TEST(WritesInBackground, AChannelReadsBackWhatItWrote) {
  testing_support::TestSession session{{.start = "", .drives = {}}};
  platform::DosPaths paths(session.real_file_system, session.start, session.Environment());
  Files files(session.real_file_system, paths, session.clock, "TEST");
  files.OpenDirect("work.tmp", "RANDOM", "", 3, 80);
  files.WriteInBackground(3);
  files.PutRecords(3, 1, 20000, "first");
  files.PutRecord(3, 20001, "last");
  EXPECT_EQ(files.Length(3), 20001 * 80);
  EXPECT_EQ(files.GetRecord(3, 7).substr(0, 6), "first ");
  EXPECT_EQ(files.GetRecord(3, 20001).substr(0, 5), "last ");
  files.Close(3);
  std::string bytes = testing_support::ReadFile(session.start / "work.tmp");
  ASSERT_EQ(bytes.size(), 20001u * 80);
  EXPECT_EQ(bytes.substr(19999 * 80, 80), "first" + std::string(75, ' '));
}

// A file system whose files take calls from any thread and fill the disk after some bytes.
class FullDisk : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  bool TakesCallsFromAnyThread() const override { return true; }
  std::unique_ptr<platform::File> Open(const std::filesystem::path&, const platform::OpenOptions&,
                                       std::error_code&) override {
    return std::make_unique<MemoryFile>(600 * 1024);
  }
};

// A write that fails in the background comes out at the channel's next use, as a refused
// write of that file, and the channel can still be closed.
TEST(WritesInBackground, AFailureComesOutAtTheNextUse) {
  testing_support::TestSession session{{.start = "", .drives = {}}};
  FullDisk disk(session.real_file_system);
  platform::DosPaths paths(disk, session.start, session.Environment());
  Files files(disk, paths, session.clock, "TEST");
  files.OpenDirect("report.new", "OUTPUT", "WRITE", 5, 0);
  files.WriteInBackground(5);
  std::string message;
  try {
    for (int k = 0; k < 100; ++k) files.WriteText(5, std::string(64 * 1024, 'r'));
    files.Flush(5);
  } catch (const FileError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("cannot write report.new"), std::string::npos) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  EXPECT_THROW(files.Close(5), FileError);
  EXPECT_FALSE(files.IsOpen(5));
}

}  // namespace
}  // namespace toolkit
