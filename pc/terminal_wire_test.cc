#include "pc/terminal_wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace pc {
namespace {

using namespace std::chrono_literals;

// A terminal program's side of the device: opens it, reads what comes.
class TerminalSide {
 public:
  explicit TerminalSide(const std::string& name)
      : fd_(::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  bool open() const { return fd_.valid(); }
  void Close() { fd_.Reset(); }
  // Reads until `count` bytes have come or nothing came for a second.
  std::string Read(std::size_t count) {
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
      pollfd ready{fd_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 1000) != 1) break;
      ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  platform::FileDescriptor fd_;
};

const platform::SystemClock kHostClock;

std::unique_ptr<PtyWire> OpenWire(const platform::Clock& clock = kHostClock) {
  std::error_code error;
  auto wire = PtyWire::Open(clock, error);
  EXPECT_TRUE(wire) << error.message();
  return wire;
}

TEST(PtyWireTest, TheCarrierIsOnWhileATerminalHasTheDeviceOpen) {
  auto wire = OpenWire();
  ASSERT_TRUE(wire);
  EXPECT_FALSE(wire->Lines().carrier) << "no terminal yet";
  // Waiting for a terminal ends when one opens the device.
  auto waited = std::async(std::launch::async, [&] { wire->WaitForTerminal(); });
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout);
  TerminalSide terminal(wire->SlaveName());
  ASSERT_TRUE(terminal.open());
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(wire->Lines().carrier);
  // Keys typed come through, and the wire's bytes reach the terminal as they are.
  ASSERT_TRUE(wire->Transmit('\n'));
  EXPECT_EQ(terminal.Read(1), "\n");
  terminal.Close();
  EXPECT_FALSE(wire->Lines().carrier) << "the terminal closed it: the call is over";
}

// A screen larger than the device holds, sent while the terminal reads late; the wire goes (the
// program ends) before the terminal has read it, and every byte still reaches the terminal.
TEST(PtyWireTest, WhatWasSentReachesATerminalThatReadsLate) {
  auto wire = OpenWire();
  ASSERT_TRUE(wire);
  TerminalSide terminal(wire->SlaveName());
  ASSERT_TRUE(terminal.open());
  wire->WaitForTerminal();
  std::string screen;
  for (int i = 0; i < 600; ++i) screen += "row " + std::to_string(i) + "\r\n";
  auto reading = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    return terminal.Read(screen.size());
  });
  std::size_t sent = 0;
  while (sent < screen.size()) {
    if (wire->Transmit(static_cast<std::uint8_t>(screen[sent]))) {
      ++sent;
      continue;
    }
    WaitSet waits;
    wire->Watch(waits, false, true);
    WaitForAny(waits, kHostClock, 1s);
  }
  wire.reset();
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(reading.get() == screen);
}

// It waits for the terminal to read what was sent until its clock has passed the closing time,
// and then goes all the same.
TEST(PtyWireTest, AWireWhoseTerminalReadsNothingStillGoes) {
  platform::ManualClock clock;
  auto wire = OpenWire(clock);
  ASSERT_TRUE(wire);
  TerminalSide terminal(wire->SlaveName());
  ASSERT_TRUE(terminal.open());
  for (int i = 0; i < 100; ++i) wire->Transmit('x');
  auto going = std::async(std::launch::async, [&] { wire.reset(); });
  EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout) << "the terminal may still read";
  clock.Advance(StreamConnection::kClosingTime - 1ms);
  EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout) << "within the closing time";
  clock.Advance(1ms);
  EXPECT_EQ(going.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace pc
