#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "pc/pc_test_support.h"
#include "pc/socket_wire.h"
#include "pc/terminal_wire.h"
#include "platform/file_descriptor.h"
#include "tests/tcp_caller.h"

namespace pc {
namespace {

using testing_support::TcpCaller;
using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace std::string_view_literals;

const SocketAddress kAnyLocalPort{"127.0.0.1", 0};
const platform::SystemClock kHostClock;

// What a terminal descriptor gives within five seconds.
std::string ReadSome(int fd, std::size_t count) {
  std::string got;
  while (got.size() < count) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) break;
    char buffer[64];
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

std::unique_ptr<TcpListenWire> ListenOnAnyPort(
    TcpListenWire::Speech speech = TcpListenWire::Speech::kRaw,
    const platform::Clock& clock = kHostClock) {
  std::error_code error;
  auto wire = TcpListenWire::Listen(kAnyLocalPort, speech, clock, error);
  EXPECT_TRUE(wire) << error.message();
  return wire;
}

// Waits (by the wire's own readiness) until the carrier is what is wanted.
bool CarrierBecomes(Wire& wire, bool wanted) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (wire.Lines().carrier == wanted) return true;
    WaitSet waits;
    wire.Watch(waits, true, false);
    WaitForAny(waits, kHostClock, 1ms);
  }
  return false;
}

TEST(TcpWireTest, ProgramHangUpLetsTheNextCallerIn) {
  auto wire = ListenOnAnyPort();
  ASSERT_TRUE(wire);
  EXPECT_FALSE(wire->Lines().carrier) << "no caller yet";
  TcpCaller first(wire->LocalPort());
  wire->WaitForCaller();
  ASSERT_TRUE(wire->Transmit('A'));
  EXPECT_EQ(first.Read(1), "A");
  TcpCaller second(wire->LocalPort());
  EXPECT_TRUE(wire->Lines().carrier);
  EXPECT_EQ(second.ReadToEnd(), kLineBusy) << "a caller to a busy line gets the busy line";
  wire->SetDtr(false);
  EXPECT_FALSE(wire->Lines().carrier);
  EXPECT_TRUE(first.HungUp()) << "the first caller was hung up";
  TcpCaller third(wire->LocalPort());
  EXPECT_FALSE(wire->HasCaller()) << "with DTR low no call is answered";
  wire->SetDtr(true);
  wire->WaitForCaller();
  EXPECT_TRUE(wire->Lines().carrier);
  third.Type("B");
  EXPECT_EQ(ReceiveSome(*wire, 1), "B");
}

TEST(TcpWireTest, ACallTheCallerEndedIsTheLastOfTheRun) {
  auto wire = ListenOnAnyPort();
  ASSERT_TRUE(wire);
  TcpCaller first(wire->LocalPort());
  wire->WaitForCaller();
  TcpCaller second(wire->LocalPort());  // waits in the queue while the line is busy
  first.HangUp();
  ASSERT_TRUE(CarrierBecomes(*wire, false)) << "the hang-up shows as the carrier gone";
  EXPECT_TRUE(wire->Transmit('x')) << "a byte to no one goes nowhere";
  // The port's reaction to the lost carrier: DTR down, then up again.
  wire->SetDtr(false);
  wire->SetDtr(true);
  EXPECT_FALSE(wire->Lines().carrier) << "the queued caller was not answered";
  EXPECT_EQ(second.ReadToEnd(), kLineBusy);
}

TEST(TcpWireTest, ConnectingWiresReachAListener) {
  for (auto speech : {TcpListenWire::Speech::kRaw, TcpListenWire::Speech::kTelnet}) {
    auto listener = ListenOnAnyPort();
    ASSERT_TRUE(listener);
    std::error_code error;
    auto wire =
        TcpConnectWire::Connect({"127.0.0.1", listener->LocalPort()}, speech, kHostClock, error);
    ASSERT_TRUE(wire) << error.message();
    EXPECT_EQ(wire->Describe(),
              std::string(speech == TcpListenWire::Speech::kRaw ? "tcp" : "telnet") +
                  "-connect:127.0.0.1:" + std::to_string(listener->LocalPort()));
    listener->WaitForCaller();
    ASSERT_TRUE(wire->Transmit(0xFF));
    EXPECT_EQ(ReceiveSome(*listener, 1).back(), '\xff');
    wire->SetDtr(false);
    EXPECT_FALSE(wire->Lines().carrier);
  }
}

TEST(TcpWireTest, TelnetCallerNegotiatesOutOfBand) {
  auto wire = ListenOnAnyPort(TcpListenWire::Speech::kTelnet);
  ASSERT_TRUE(wire);
  TcpCaller caller(wire->LocalPort());
  wire->WaitForCaller();
  EXPECT_EQ(caller.Read(15).size(), 15u) << "the offers";
  // A client's answers, its window size, keys and a doubled 255. The client sends binary, so
  // its CR NUL is two bytes like any others.
  caller.Type(
      "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00\xff\xfb\x1f"
      "\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0"
      "ok\r\0\xff\xff"sv);
  EXPECT_EQ(ReceiveSome(*wire, 5), "ok\r\0\xff"sv);
  ASSERT_TRUE(wire->Terminal().window);
  EXPECT_EQ(*wire->Terminal().window, (WindowSize{80, 25}));
  for (char c : "a\xff\r\n"s) ASSERT_TRUE(wire->Transmit(static_cast<std::uint8_t>(c)));
  EXPECT_EQ(caller.Read(5), "a\xff\xff\r\n") << "255 doubled, binary output untouched";
  caller.Type("\xff\xfd\x05");  // DO STATUS: refused
  EXPECT_EQ(ReceiveSome(*wire, 1, 200ms), "");
  EXPECT_EQ(caller.Read(3), "\xff\xfc\x05");
}

// A wait lasts its limit on the wire's clock, however long that takes in real time, and a byte
// from the caller ends it with the clock standing still.
TEST(TcpWireTest, WaitsBlockUntilTheCallerActs) {
  platform::ManualClock clock;
  auto wire = ListenOnAnyPort(TcpListenWire::Speech::kRaw, clock);
  ASSERT_TRUE(wire);
  TcpCaller caller(wire->LocalPort());
  wire->WaitForCaller();
  auto wait = [&wire, &clock](std::chrono::microseconds limit) {
    WaitSet waits;
    wire->Watch(waits, true, false);
    return WaitForAny(waits, clock, limit);
  };
  auto waited = std::async(std::launch::async, wait, 300ms);
  EXPECT_EQ(waited.wait_for(100ms), std::future_status::timeout) << "the clock has not moved";
  clock.Advance(299ms);
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "the limit is not reached";
  clock.Advance(1ms);
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 300ms) << "nothing came: the wait lasts its limit";
  caller.Type("k");
  EXPECT_EQ(wait(2s), 0ms) << "a byte ends the wait";
  EXPECT_EQ(ReceiveSome(*wire, 1), "k");
  caller.HangUp();
}

// A busy line turns the callers who call it away, looking for them at most every
// kTurnAwayPace of its clock, so that the carrier's many looks cost no system call each.
TEST(TcpWireTest, ABusyLineTurnsCallersAwayAtItsPace) {
  platform::ManualClock clock;
  auto wire = ListenOnAnyPort(TcpListenWire::Speech::kRaw, clock);
  ASSERT_TRUE(wire);
  TcpCaller first(wire->LocalPort());
  wire->WaitForCaller();
  EXPECT_TRUE(wire->Lines().carrier);  // the busy line's first look
  TcpCaller second(wire->LocalPort());
  EXPECT_TRUE(wire->Lines().carrier);
  EXPECT_EQ(second.Read(1, 100ms), "") << "looked at again before the pace allows";
  clock.Advance(TcpListenWire::kTurnAwayPace - 1ms);
  EXPECT_TRUE(wire->Lines().carrier);
  EXPECT_EQ(second.Read(1, 100ms), "");
  clock.Advance(1ms);
  EXPECT_TRUE(wire->Lines().carrier);
  EXPECT_EQ(second.ReadToEnd(), kLineBusy);
  // A wait looks at once: the program is idle, so the look costs nothing it needs.
  TcpCaller third(wire->LocalPort());
  WaitSet waits;
  wire->Watch(waits, true, false);
  EXPECT_EQ(third.ReadToEnd(), kLineBusy);
  first.HangUp();
}

// Going while the caller is still on, the wire waits for the caller to go until its clock has
// passed the closing time, since closing with unread input would throw away what is in flight;
// then it goes all the same, and the caller has every byte sent and sees the end.
TEST(TcpWireTest, AWireGoingWaitsForTheCallerUntilTheClosingTime) {
  platform::ManualClock clock;
  auto wire = ListenOnAnyPort(TcpListenWire::Speech::kRaw, clock);
  ASSERT_TRUE(wire);
  TcpCaller caller(wire->LocalPort());
  wire->WaitForCaller();
  for (char c : "bye"s) ASSERT_TRUE(wire->Transmit(static_cast<std::uint8_t>(c)));
  auto going = std::async(std::launch::async, [&wire] { wire.reset(); });
  EXPECT_EQ(going.wait_for(100ms), std::future_status::timeout);
  clock.Advance(StreamConnection::kClosingTime - 1ms);
  EXPECT_EQ(going.wait_for(50ms), std::future_status::timeout);
  clock.Advance(1ms);
  ASSERT_EQ(going.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(caller.ReadToEnd(), "bye");
}

TEST(TerminalWireTest, PseudoTerminalCarriesBytesBothWays) {
  std::error_code error;
  auto wire = PtyWire::Open(kHostClock, error);
  ASSERT_TRUE(wire) << error.message();
  platform::FileDescriptor terminal(::open(wire->SlaveName().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal.valid());
  ASSERT_EQ(::write(terminal.get(), "\x01\r", 2), 2);
  EXPECT_EQ(ReceiveSome(*wire, 2), "\x01\r") << "raw bytes, no line editing";
  ASSERT_TRUE(wire->Transmit('\n'));
  EXPECT_EQ(ReadSome(terminal.get(), 1), "\n") << "no CR added";
  EXPECT_TRUE(wire->Lines().carrier);
}

TEST(TerminalWireTest, SerialDeviceThroughTermios) {
  platform::FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  std::error_code error;
  auto wire = TtyWire::Open(::ptsname(master.get()), kHostClock, error);
  ASSERT_TRUE(wire) << error.message();
  wire->SetSpeed(2400);
  wire->SetDtr(true);
  ASSERT_TRUE(wire->Transmit('T'));
  EXPECT_EQ(ReadSome(master.get(), 1), "T");
  ASSERT_EQ(::write(master.get(), "\x7f", 1), 1);
  EXPECT_EQ(ReceiveSome(*wire, 1), "\x7f");
  EXPECT_TRUE(wire->Lines().carrier) << "a device without modem lines counts as connected";
}

}  // namespace
}  // namespace pc
