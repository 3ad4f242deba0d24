#include "platform/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace platform {
namespace {

bool NoDelay(int fd) {
  int on = 0;
  socklen_t size = sizeof on;
  return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

// A TCP connection on 127.0.0.1: the calling end, the answered one and the caller's address
// as the listener saw it.
struct Connection {
  FileDescriptor calling, answered;
  std::string address;
};

void Connect(Connection& connection) {
  TcpListener listener;
  ASSERT_FALSE(TcpListener::Open("127.0.0.1", "0", listener));
  ASSERT_FALSE(ConnectTcp("127.0.0.1", std::to_string(listener.port()), connection.calling));
  Watch waiting{listener.fd(), true};
  ASSERT_FALSE(WaitFor({&waiting, 1}, std::chrono::milliseconds(5000)));
  ASSERT_FALSE(listener.Accept(connection.answered, connection.address));
}

TEST(SocketTest, BothEndsOfATcpConnectionSendAtOnce) {
  Connection connection;
  ASSERT_NO_FATAL_FAILURE(Connect(connection));
  FileDescriptor& calling = connection.calling;
  FileDescriptor& answered = connection.answered;
  EXPECT_EQ(connection.address, "127.0.0.1");
  EXPECT_TRUE(NoDelay(calling.get()));
  EXPECT_TRUE(NoDelay(answered.get()));
}

// The end of the far end's sending is seen by a watch that asks for it, and only by one.
TEST(SocketTest, AWatchForTheEndSeesAHalfCloseWhileNothingIsRead) {
  Connection connection;
  ASSERT_NO_FATAL_FAILURE(Connect(connection));
  FileDescriptor& calling = connection.calling;
  FileDescriptor& answered = connection.answered;
  ::shutdown(calling.get(), SHUT_WR);
  Watch plain{answered.get()};
  ASSERT_FALSE(WaitFor({&plain, 1}, std::chrono::milliseconds(100)));
  EXPECT_FALSE(plain.hung_up);
  Watch end{.fd = answered.get(), .end = true};
  ASSERT_FALSE(WaitFor({&end, 1}, std::chrono::milliseconds(5000)));
  EXPECT_TRUE(end.hung_up);
  EXPECT_FALSE(end.readable) << "nothing was asked to be read";
}

TEST(SocketTest, AWaitUntilADeadlineEndsWhenTheClockAMovedPassesItOrADescriptorIsReady) {
  ManualClock clock;
  Wakeup ready;
  ASSERT_FALSE(Wakeup::Open(ready));
  Watch watch{ready.fd(), true};
  const ManualClock::Instant deadline = clock.Steady() + std::chrono::minutes(10);
  // Moved on in steps from another thread: the wait ends at the step past the deadline.
  std::thread mover([&clock] {
    for (int step = 0; step < 11; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      clock.Advance(std::chrono::minutes(1));
    }
  });
  ASSERT_FALSE(WaitFor({&watch, 1}, clock, deadline));
  EXPECT_GE(clock.Steady(), deadline);
  EXPECT_FALSE(watch.readable);
  mover.join();
  // A descriptor ready before the deadline ends the wait without the clock moving at all.
  ready.Signal();
  ASSERT_FALSE(WaitFor({&watch, 1}, clock, clock.Steady() + std::chrono::hours(1)));
  EXPECT_TRUE(watch.readable);
  // A deadline already passed looks once and returns.
  ready.Clear();
  ASSERT_FALSE(WaitFor({&watch, 1}, clock, clock.Steady()));
  EXPECT_FALSE(watch.readable);
}

}  // namespace
}  // namespace platform
