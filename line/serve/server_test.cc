// The server's time limits on a clock the test moves: the idle limit and the grace after a stop
// are minutes and seconds of the server's clock, passed in a few milliseconds of real time. The
// server runs in a thread of the test with the sample board and a shell program on its lines;
// its callers are raw TCP connections.
#include "line/serve/server.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "line/local_console.h"
#include "line/serve/call.h"
#include "tests/tcp_caller.h"
#include "tests/test_support.h"
#include "tests/wait_until.h"
#include "toolkit/errors.h"

namespace line::serve {
namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TcpCaller;

// Only keeps a broken server from hanging the suite.
constexpr auto kHangGuard = 10s;

// Text the server's thread writes while the test reads it.
class SharedText : public std::streambuf {
 public:
  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    text_.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes, static_cast<std::size_t>(count));
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Waits in real time for what the server does in its own threads.
bool Eventually(const std::function<bool()>& done) {
  return testing_support::WaitUntil(done, kHangGuard, 2ms);
}

std::filesystem::path CopyOfTheSampleBoard(const std::filesystem::path& folder) {
  std::filesystem::path board = folder / "board";
  std::filesystem::copy(KOVA_SOURCE_DIR "/examples/board", board,
                        std::filesystem::copy_options::recursive);
  return board;
}

// The server on a copy of the sample board, answering raw links on a free port, with a program
// that says "ready" and sends back what it gets until its caller is gone.
class MovedClockServer {
 public:
  explicit MovedClockServer(ServeOptions options)
      : board_(CopyOfTheSampleBoard(temp_.path())),
        in_board_(board_),
        paths_(file_system_, board_),
        files_(file_system_, paths_, clock_, "KLINE"),
        out_(&said_),
        errors_(&notes_),
        options_(std::move(options)) {
    options_.raw = {{"127.0.0.1", "0"}};
    options_.program = {"sh", "-c", "printf ready >&3; exec cat <&3 >&3"};
    thread_ = std::thread([this] {
      ServerOutside outside{files_, paths_, file_system_, console_, clock_, out_, errors_};
      try {
        RunServer(options_, outside);
      } catch (const std::exception& failure) {
        errors_ << "failed: " << failure.what() << std::endl;
      }
      ended_ = true;
    });
  }
  ~MovedClockServer() {
    if (!thread_.joinable()) return;
    if (!ended_) {
      Signal(SIGTERM);
      Signal(SIGINT);  // a second stop hangs every call up at once
    }
    thread_.join();
  }

  // The port once the server listens; 0 when it did not come to listen.
  std::uint16_t Port() {
    const std::string kSaid = "raw callers on 127.0.0.1:";
    std::uint16_t port = 0;
    Eventually([&] {
      std::string said = said_.Text();
      std::size_t at = said.find(kSaid);
      // The line may be read while the server is still writing it: only a whole one counts.
      std::size_t end = at == std::string::npos ? at : said.find('\n', at);
      if (end != std::string::npos) {
        port = static_cast<std::uint16_t>(std::stoi(said.substr(at + kSaid.size())));
      }
      return port != 0 || ended_;
    });
    return port;
  }
  // A stop signal to the server's thread, where the server takes it.
  void Signal(int signal) { pthread_kill(thread_.native_handle(), signal); }
  void Advance(std::chrono::microseconds time) { clock_.Advance(time); }
  bool Ended() {
    if (!Eventually([this] { return ended_.load(); })) return false;
    thread_.join();
    return true;
  }
  std::string Notes() const { return notes_.Text(); }
  std::string BbsLog() const { return ReadFile(board_ / "NET" / "bbs.log"); }

 private:
  testing_support::ScopedTempDir temp_;
  std::filesystem::path board_;
  // The board's files are named from the main directory, as an operator starts the server.
  testing_support::ScopedCurrentDirectory in_board_;
  platform::RealFileSystem file_system_;
  platform::DosPaths paths_;
  platform::ManualClock clock_;
  toolkit::Files files_;
  MemoryConsole console_;
  SharedText said_, notes_;
  std::ostream out_, errors_;
  ServeOptions options_;
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

TEST(ServerOnAMovedClock, AnIdleCallerIsHungUpAtTheLimitAndEachKeyStartsItAgain) {
  ServeOptions options;
  options.idle_minutes = 10;
  MovedClockServer server(options);
  TcpCaller caller(server.Port());
  ASSERT_TRUE(caller.connected()) << server.Notes();
  ASSERT_EQ(caller.ReadUntil("ready", kHangGuard), "ready") << server.Notes();

  const std::string kIdle = "\r\nNo key pressed for too long: hanging up.\r\n";
  server.Advance(9min + 59s);
  caller.Type("a");
  EXPECT_EQ(caller.Read(1, kHangGuard), "a");
  server.Advance(9min + 59s);  // nineteen minutes on, but only as long since the key
  caller.Type("b");
  EXPECT_EQ(caller.Read(1, kHangGuard), "b");
  server.Advance(10min + 1s);
  EXPECT_EQ(caller.ReadToEnd(kHangGuard), kIdle);
  EXPECT_TRUE(caller.HungUp(kHangGuard));
  ASSERT_TRUE(Eventually([&] { return server.BbsLog().find("hung up") != std::string::npos; }));
  EXPECT_NE(server.BbsLog().find("127.0.0.1 raw "), std::string::npos) << server.BbsLog();
  EXPECT_NE(server.BbsLog().find(" idle 10 min, hung up, program "), std::string::npos)
      << server.BbsLog();
}

TEST(ServerOnAMovedClock, AfterAStopCallsGoOnForTheGraceAndASecondStopHangsThemUpAtOnce) {
  struct Case {
    const char* what;
    int stops;
    std::chrono::seconds still_on;  // moved on after the stops with the call still going
  } kCases[] = {
      {"one stop: the whole grace", 1, 29s},
      {"a second stop: no grace left", 2, 0s},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    ServeOptions options;
    options.idle_minutes = 0;
    options.grace_seconds = 30;
    MovedClockServer server(options);
    std::uint16_t port = server.Port();
    TcpCaller caller(port);
    ASSERT_TRUE(caller.connected()) << server.Notes();
    ASSERT_EQ(caller.ReadUntil("ready", kHangGuard), "ready") << server.Notes();
    server.Signal(SIGTERM);
    ASSERT_TRUE(Eventually([&] { return server.Notes().find("stopping") != std::string::npos; }));
    for (int stop = 1; stop < test.stops; ++stop) server.Signal(SIGINT);
    if (test.stops == 1) {
      // No new callers: the door is closed.
      EXPECT_FALSE(TcpCaller(port).connected());
      server.Advance(test.still_on);
      caller.Type("x");
      EXPECT_EQ(caller.Read(1, kHangGuard), "x");
      server.Advance(2s);
    }
    EXPECT_EQ(caller.ReadToEnd(kHangGuard),
              "\r\nThe board is closing now, please call again later.\r\n");
    EXPECT_TRUE(caller.HungUp(kHangGuard));
    EXPECT_TRUE(server.Ended()) << server.Notes();
    EXPECT_NE(server.Notes().find("kova-line serve: stopped"), std::string::npos)
        << server.Notes();
    EXPECT_NE(server.BbsLog().find(" server stopped, hung up, program "), std::string::npos)
        << server.BbsLog();
  }
}

}  // namespace
}  // namespace line::serve
