#include "toolkit/pieces_in_order.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "toolkit/errors.h"

namespace toolkit {
namespace {

// The report's pieces come back in order on any number of threads; a failure in making one
// comes out of MakeInOrder after the pieces before it were taken, and one in taking stops the
// threads and goes on out.
TEST(MakeInOrder, PiecesInOrderAndFailuresComeOut) {
  constexpr std::size_t kPieces = 500;
  auto make = [](std::size_t, std::size_t piece, std::string& text) {
    text = std::to_string(piece) + ",";
  };
  std::string expected;
  for (std::size_t p = 0; p < kPieces; ++p) expected += std::to_string(p) + ",";
  for (std::size_t threads : {0, 1, 3, 8}) {
    std::string taken;
    MakeInOrder<std::string>(kPieces, threads, make,
                             [&](const std::string& text) { taken += text; });
    EXPECT_EQ(taken, expected) << threads << " threads";

    std::size_t count = 0;
    auto failing = [&](std::size_t thread, std::size_t piece, std::string& text) {
      if (piece == 300) throw std::runtime_error("piece 300");
      make(thread, piece, text);
    };
    try {
      MakeInOrder<std::string>(kPieces, threads, failing, [&](const std::string&) { ++count; });
      ADD_FAILURE() << threads << " threads: no failure came out";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "piece 300") << threads << " threads";
    }
    EXPECT_LE(count, 300u) << threads << " threads";

    try {
      MakeInOrder<std::string>(kPieces, threads, make, [&](const std::string& text) {
        if (text == "42,") throw toolkit::FileError("cannot write quorl.new");
      });
      ADD_FAILURE() << threads << " threads: no failure came out";
    } catch (const toolkit::FileError& error) {
      EXPECT_STREQ(error.what(), "cannot write quorl.new") << threads << " threads";
    }
  }
}

// The calling thread makes pieces while the next one it is to take is still being made: on
// two cores, with one thread beside it, both make the report. Here the thread's first piece
// waits until the calling thread has made one; a caller that only waited would leave it there.
TEST(MakeInOrder, TheCallingThreadMakesPiecesWhileTheNextIsMade) {
  constexpr std::size_t kPieces = 6, kThreads = 1, kCaller = kThreads;
  std::mutex mutex;
  std::condition_variable made_by_caller;
  bool caller_made = false, waited_out = false;
  std::string taken;
  MakeInOrder<std::string>(
      kPieces, kThreads,
      [&](std::size_t maker, std::size_t piece, std::string& text) {
        std::unique_lock lock(mutex);
        if (maker == kCaller) {
          caller_made = true;
          made_by_caller.notify_all();
        } else if (piece == 0) {
          waited_out = !made_by_caller.wait_for(lock, std::chrono::seconds(10),
                                                [&] { return caller_made; });
        }
        text = std::to_string(piece) + ",";
      },
      [&](const std::string& text) { taken += text; });
  EXPECT_FALSE(waited_out) << "the calling thread made no piece while the first was being made";
  EXPECT_EQ(taken, "0,1,2,3,4,5,");
}

}  // namespace
}  // namespace toolkit
