#include "toolkit/opened_ahead.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace toolkit {
namespace {

using testing_support::ReadFile;
using testing_support::TestSession;
using testing_support::WriteFile;

// The file layer of a session straight on the real file system, which opens ahead.
struct RealFiles {
  explicit RealFiles(TestSession& session)
      : paths(session.real_file_system, session.start, session.Environment()),
        files(session.real_file_system, paths, session.clock, "SCAN") {}
  platform::DosPaths paths;
  Files files;
};

// A scan whose files were opened ahead answers as one that opens each file itself: files
// present, empty (deleted by the first test, so absent for the next), absent, in another case,
// a folder and a FIFO where a file belongs, each also named again, in the same trace, with the
// same files left.
TEST(OpenedAhead, AScanAnswersAsOneWithoutIt) {
  const std::vector<std::string> names = {"full.dat",   "EMPTY.DAT",  "absent.dat", "Other.Dat",
                                          "folder.dat", "fifo.dat",   "full.dat",   "empty.dat",
                                          "empty.dat",  "Empty2.dat", "EMPTY2.DAT", "absent.dat",
                                          "OTHER.DAT",  "fifo.dat",   "empty2.dat", "other.dat"};
  auto scan = [&](bool ahead) {
    TestSession session{{.start = "", .drives = {}}};
    WriteFile(session.start / "full.dat", "one\r\ntwo\r\n");
    WriteFile(session.start / "empty.dat", "");
    WriteFile(session.start / "empty2.dat", "");
    WriteFile(session.start / "other.dat", "3");
    std::filesystem::create_directory(session.start / "folder.dat");
    ::mkfifo((session.start / "fifo.dat").c_str(), 0600);
    RealFiles real(session);
    Files& files = real.files;
    std::string trace;
    files.TraceFile(trace, "OPEN");
    Files::ScanAhead scan_ahead = files.OpenAhead(ahead ? names : std::vector<std::string>{});
    std::string answers;
    for (const std::string& name : names) {
      try {
        if (auto file = files.OpenIfExists(name, FileMode::kInput, FileAccess::kRead, 2)) {
          answers += name + ": " + file->ReadLine() + "\n";
          file->Close();
        } else {
          answers += name + ": absent\n";
        }
      } catch (const FileError& e) {
        answers += name + ": " + e.what() + "\n";
      }
    }
    scan_ahead.End();
    std::string text = answers + ReadFile(session.start / trace);
    for (const char* left : {"empty.dat", "empty2.dat", "absent.dat"}) {
      text += std::string(left) + (std::filesystem::exists(session.start / left) ? " left" : "");
    }
    return testing_support::WithoutFolder(text, session.start);
  };
  std::string with = scan(true);
  EXPECT_EQ(with, scan(false));
  EXPECT_NE(with.find("full.dat: one\n"), std::string::npos) << with;
  EXPECT_NE(with.find("Other.Dat: 3\n"), std::string::npos) << with;
  EXPECT_NE(with.find("fifo.dat: cannot open"), std::string::npos) << with;
}

// Opens to read take what was opened ahead, or read whole ahead, and answer as opens without
// it: a file present, an absent one (read as empty), one in another case, a folder and a FIFO
// where a file belongs, one too long to be read whole, one this program writes meanwhile (its
// bytes in hand are seen), in the same trace.
TEST(OpenedAhead, OpensToReadAnswerAsOpensWithoutIt) {
  const std::vector<std::string> names = {"full.dat", "absent.dat", "Other.Dat",   "folder.dat",
                                          "fifo.dat", "long.dat",   "written.dat", "full.dat"};
  const std::string long_text = std::string(Files::kReadWholeUpTo, 'x') + "y";
  auto read_all = [&](std::optional<Files::AheadReading> ahead) {
    TestSession session{{.start = "", .drives = {}}};
    WriteFile(session.start / "full.dat", "one");
    WriteFile(session.start / "other.dat", "3");
    WriteFile(session.start / "long.dat", long_text);
    WriteFile(session.start / "written.dat", "old");
    std::filesystem::create_directory(session.start / "folder.dat");
    ::mkfifo((session.start / "fifo.dat").c_str(), 0600);
    RealFiles real(session);
    Files& files = real.files;
    std::string trace;
    files.TraceFile(trace, "OPEN");
    Files::ScanAhead scan_ahead = files.OpenAhead(ahead ? names : std::vector<std::string>{}, true,
                                                  ahead.value_or(Files::AheadReading::kOpenOnly));
    std::string answers;
    for (const std::string& name : names) {
      try {
        BoardFile writer;
        if (name == "written.dat") {
          writer = files.OpenFile(name, FileMode::kBinary, FileAccess::kReadWrite, 3);
          writer.WriteBytes("new bytes");
        }
        BoardFile file = files.OpenFile(name, FileMode::kBinary, FileAccess::kRead, 2);
        answers += name + ": " + std::to_string(file.Length()) + " " +
                   file.ReadBytes(static_cast<std::size_t>(file.Length())) + "\n";
      } catch (const FileError& e) {
        answers += name + ": " + e.what() + "\n";
      }
    }
    scan_ahead.End();
    return testing_support::WithoutFolder(answers + ReadFile(session.start / trace), session.start);
  };
  const std::string without = read_all(std::nullopt);
  for (Files::AheadReading reading :
       {Files::AheadReading::kOpenOnly, Files::AheadReading::kSmallFilesWhole}) {
    EXPECT_EQ(read_all(reading), without) << int(reading);
  }
  for (const std::string& answer :
       {std::string("full.dat: 3 one\n"), std::string("absent.dat: 0 \n"),
        std::string("Other.Dat: 1 3\n"), std::string("written.dat: 9 new bytes\n"),
        std::string("fifo.dat: cannot open"),
        "long.dat: " + std::to_string(long_text.size()) + " " + long_text + "\n"}) {
    EXPECT_NE(without.find(answer), std::string::npos) << answer.substr(0, 40);
  }
}

// Notes every open, from any thread.
class NotedOpens : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<platform::File> Open(const std::filesystem::path& path,
                                       const platform::OpenOptions& options,
                                       std::error_code& error) override {
    {
      std::lock_guard lock(mutex_);
      opened_.push_back(path.filename().string());
    }
    return target_.Open(path, options, error);
  }
  bool OpensFromAnyThread() const override { return true; }
  std::vector<std::string> Opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Names that the folder's listing shows absent in every case are answered from it: the
// system is never asked to open them, on the scan's thread or ahead of it, and the answers,
// the trace and the files left are those of a scan without it. An empty file's deletion in
// the middle makes the later answers stale: those names are then looked for again.
TEST(OpenedAhead, NamesTheListingShowsAbsentAreNotOpened) {
  std::vector<std::string> names;
  for (int k = 0; k < 20; ++k) {
    names.push_back("AREAS\\AREA" + std::to_string(k) + ".NET");  // the even ones are there
  }
  names.push_back("AREAS\\Other.Net");  // there as OTHER.NET
  names.push_back("AREAS\\EMPTY.NET");  // deleted, so absent from here on
  names.push_back("AREAS\\AREA1.NET");
  names.push_back("AREAS\\AREA2.NET");
  auto scan = [&](int way, std::vector<std::string>& opened) {
    TestSession session{{.start = "", .drives = {}}};
    const std::filesystem::path areas = session.start / "AREAS";
    for (int k = 0; k < 20; k += 2) {
      WriteFile(areas / ("AREA" + std::to_string(k) + ".NET"), "1=" + std::to_string(k));
    }
    WriteFile(areas / "OTHER.NET", "other");
    WriteFile(areas / "empty.net", "");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the listing's tick passes
    NotedOpens noted(session.real_file_system);
    platform::DosPaths paths(noted, session.start, session.Environment());
    Files files(noted, paths, session.clock, "SCAN");
    std::string trace;
    files.TraceFile(trace, "OPEN");
    std::optional<Files::ScanAhead> scan_ahead;
    if (way > 0) scan_ahead.emplace(files.OpenAhead(names, way == 2));
    std::string answers;
    for (const std::string& name : names) {
      if (auto file = files.OpenIfExists(name, FileMode::kInput, FileAccess::kRead, 2)) {
        answers += name + ": " + file->ReadLine() + "\n";
      } else {
        answers += name + ": absent\n";
      }
    }
    if (scan_ahead) scan_ahead->End();
    opened = noted.Opened();
    return answers + ReadFile(session.start / trace) +
           (std::filesystem::exists(areas / "empty.net") ? "empty left" : "");
  };
  std::vector<std::string> plain_opens;
  const std::string plain = scan(0, plain_opens);
  for (int way : {1, 2}) {
    std::vector<std::string> opened;
    EXPECT_EQ(scan(way, opened), plain) << (way == 2 ? "threaded" : "on the scan's thread");
    for (int k = 1; k < 20; k += 2) {
      std::string name = "AREA" + std::to_string(k) + ".NET";
      // Before the deletion, from the listing; after it (AREA1.NET named again), opened.
      EXPECT_EQ(std::count(opened.begin(), opened.end(), name), k == 1 ? 1 : 0)
          << name << (way == 2 ? ", threaded" : "");
    }
  }
  EXPECT_NE(plain.find("\\AREA3.NET: absent\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\\Other.Net: other\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\\AREA2.NET: 1=2\n"), std::string::npos) << plain;
}

// Answers stay right when what was opened ahead is out of date: a name asked out of turn, and
// a file this program made after it was opened ahead and is writing, whose bytes in hand the
// test must see.
TEST(OpenedAhead, OutOfTurnOrWrittenHereIsOpenedAgain) {
  TestSession session{{.start = "", .drives = {}}};
  WriteFile(session.start / "b.dat", "b");
  RealFiles real(session);
  Files& files = real.files;
  std::string trace;
  files.TraceFile(trace, "OPEN");
  auto scan_ahead = files.OpenAhead({"a.dat", "b.dat", "c.dat"});
  EXPECT_TRUE(files.FileExists("b.dat"));  // before a.dat
  BoardFile a = files.OpenFile("a.dat", FileMode::kOutput, FileAccess::kWrite, 1);
  a.WriteText("written here");
  EXPECT_TRUE(files.FileExists("a.dat"));  // absent when it was opened ahead
  a.Close();
  EXPECT_EQ(ReadFile(session.start / "a.dat"), "written here");
  EXPECT_FALSE(files.FileExists("c.dat"));
}

// Files opened ahead that nobody asks for are closed when the scan ends early.
TEST(OpenedAhead, AnEarlyEndClosesWhatWasOpened) {
  TestSession session{{.start = "", .drives = {}}};
  std::vector<std::filesystem::path> paths;
  for (int k = 0; k < 100; ++k) {
    paths.push_back(session.start / ("f" + std::to_string(k)));
    WriteFile(paths.back(), "x");
  }
  auto open_files = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      ++count;
    }
    return count;
  };
  std::size_t before = open_files();
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(path.string());
  // Opened only, and read whole by two threads, each holding files of its own.
  for (std::int64_t read_whole_up_to : {0, 1}) {
    {
      OpenedAhead ahead(session.real_file_system, texts, std::vector<bool>(texts.size()), true,
                        read_whole_up_to);
      auto first = ahead.Take(paths[0]);
      ASSERT_TRUE(first && first->file);
      EXPECT_FALSE(ahead.Take(paths[2]));  // out of turn
      EXPECT_TRUE(ahead.Take(paths[1]));
    }
    EXPECT_EQ(open_files(), before) << read_whole_up_to;
  }
}

}  // namespace
}  // namespace toolkit
