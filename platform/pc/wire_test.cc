/*
 * Checks the wires against real kernel objects: local TCP connections, pseudo-terminals and a
 * temporary file. Each test runs on one thread, so it connects first and calls WaitForCaller
 * after, relying on the kernel to complete a connection before the listener accepts it. Bytes and
 * hang-ups take time to cross, so the reading helpers give up after a limit and return a short
 * string.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/file_descriptor.h"
#include "platform/pc/socket_wire.h"
#include "platform/pc/terminal_wire.h"
#include "platform/pc/wire_setting.h"

namespace platform::pc {
namespace {

// Polls a wire until it has a byte or many tries have passed (bytes cross the kernel).
std::string ReceiveSome(Wire& wire, std::size_t count) {
  std::string got;
  // With a pause of 1 ms after each empty try, the limit comes to roughly ten seconds.
  for (int tries = 0; got.size() < count && tries < 10000; ++tries) {
    if (auto byte = wire.Receive()) {
      got.push_back(static_cast<char>(*byte));
    } else {
      ::poll(nullptr, 0, 1);
    }
  }
  return got;
}

// Waits up to five seconds for each arrival. Asking read for no more than is still missing leaves
// later bytes for the next call. End of stream ends the loop, so a connection closed with nothing
// sent gives an empty string.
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

// Gives an invalid descriptor when the connection fails, which callers can test with valid().
FileDescriptor ConnectTo(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return FileDescriptor();
  }
  return socket;
}

// Builds an environment lookup from a map, captured by value because the returned function
// outlives the parameter. A missing name gives nullopt, while a name set to nothing gives an empty
// string; the cases below expect both to be reported as not set.
DosPaths::Environment Settings(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

void Ignore(std::string_view) {}

TEST(WireSettingTest, BadOrMissingSettingsNameTheVariable) {
  struct Case {
    std::map<std::string, std::string> environment;
    const char* expected;
  } cases[] = {
      {{}, "KOVA_COM2: not set"},
      {{{"KOVA_COM2", ""}}, "KOVA_COM2: not set"},
      {{{"KOVA_COM2", "modem"}}, "KOVA_COM2: \"modem\" is not a wire"},
      {{{"KOVA_COM2", "tcp-listen:2323"}}, "KOVA_COM2: \"tcp-listen:2323\" lacks HOST:PORT"},
      {{{"KOVA_COM2", "tcp-listen:no.such.host.invalid:23"}}, "KOVA_COM2: cannot resolve"},
      {{{"KOVA_COM2", "tcp-connect:localhost"}}, "KOVA_COM2: \"tcp-connect:localhost\" lacks"},
      {{{"KOVA_COM2", "/nonexistent/ttyS9"}}, "KOVA_COM2: cannot open /nonexistent/ttyS9"},
  };
  for (const Case& c : cases) {
    WireChoice choice = OpenWireForPort(2, Settings(c.environment), Ignore);
    EXPECT_FALSE(choice.wire);
    // A match at position 0 only, that is a prefix test, since system wording may follow the
    // expected text.
    EXPECT_EQ(choice.error.rfind(c.expected, 0), 0u) << choice.error;
  }
}

TEST(WireSettingTest, LoopbackEchoes) {
  WireChoice choice = OpenWireForPort(4, Settings({{"KOVA_COM4", "loopback"}}), Ignore);
  ASSERT_TRUE(choice.wire) << choice.error;
  ASSERT_TRUE(choice.wire->Transmit('e'));
  EXPECT_EQ(choice.wire->Receive(), 'e');
}

TEST(WireSettingTest, ListeningWireTellsWhereItWaitsThenTakesTheCaller) {
  FileDescriptor caller;
  // Runs inside OpenWireForPort before it starts to wait; connecting from here is what lets that
  // wait end on a single thread. Port 0 has the system pick a port, so the number is read from
  // after the notice's last colon.
  auto notice = [&caller](std::string_view text) {
    std::string port(text.substr(text.rfind(':') + 1));
    caller = ConnectTo(static_cast<std::uint16_t>(std::stoi(port)));
  };
  WireChoice choice =
      OpenWireForPort(2, Settings({{"KOVA_COM2", "tcp-listen:127.0.0.1:0"}}), notice);
  ASSERT_TRUE(choice.wire) << choice.error;
  ASSERT_TRUE(caller.valid());
  EXPECT_TRUE(choice.wire->Lines().carrier);
  ASSERT_EQ(::write(caller.get(), "hi", 2), 2);
  EXPECT_EQ(ReceiveSome(*choice.wire, 2), "hi");
}

TEST(TcpWireTest, ListeningWireHangsUpOnDtrAndAnswersTheNextCaller) {
  std::string error;
  auto wire = TcpListenWire::Listen("127.0.0.1", "0", error);
  ASSERT_TRUE(wire) << error;
  EXPECT_FALSE(wire->Lines().carrier) << "no caller yet";
  FileDescriptor first = ConnectTo(wire->LocalPort());
  wire->WaitForCaller();
  ASSERT_TRUE(wire->Transmit('A'));
  EXPECT_EQ(ReadSome(first.get(), 1), "A");
  wire->SetDtr(false);
  EXPECT_FALSE(wire->Lines().carrier);
  EXPECT_EQ(ReadSome(first.get(), 1), "") << "the first caller was hung up";
  // This connection completes in the listen queue and stays there until DTR is raised.
  FileDescriptor second = ConnectTo(wire->LocalPort());
  EXPECT_FALSE(wire->HasCaller()) << "with DTR low no call is answered";
  wire->SetDtr(true);
  wire->WaitForCaller();
  ASSERT_EQ(::write(second.get(), "B", 1), 1);
  EXPECT_EQ(ReceiveSome(*wire, 1), "B");
}

TEST(TcpWireTest, CallerHangUpDropsTheCarrier) {
  std::string error;
  auto wire = TcpListenWire::Listen("127.0.0.1", "0", error);
  ASSERT_TRUE(wire) << error;
  FileDescriptor caller = ConnectTo(wire->LocalPort());
  wire->WaitForCaller();
  caller.Reset();
  bool carrier = true;
  // Lines is the only call made on the wire in this loop, so it has to notice the closed
  // connection by itself, without a Receive.
  for (int tries = 0; carrier && tries < 10000; ++tries) {
    carrier = wire->Lines().carrier;
    if (carrier) ::poll(nullptr, 0, 1);
  }
  EXPECT_FALSE(carrier);
  EXPECT_TRUE(wire->Transmit('x')) << "a byte to no one goes nowhere";
}

TEST(TcpWireTest, ConnectingWireReachesAListener) {
  std::string error;
  auto listener = TcpListenWire::Listen("127.0.0.1", "0", error);
  ASSERT_TRUE(listener) << error;
  auto wire = TcpConnectWire::Connect("127.0.0.1", std::to_string(listener->LocalPort()), error);
  ASSERT_TRUE(wire) << error;
  listener->WaitForCaller();
  ASSERT_TRUE(wire->Transmit('C'));
  EXPECT_EQ(ReceiveSome(*listener, 1), "C");
  wire->SetDtr(false);
  EXPECT_FALSE(wire->Lines().carrier);
}

TEST(TerminalWireTest, PseudoTerminalCarriesBytesBothWays) {
  std::string error;
  auto wire = PtyWire::Open(error);
  ASSERT_TRUE(wire) << error;
  // This second opening of the slave finds the raw settings made by Open. In the usual line mode
  // the CR would become a newline and input would be held until a line was complete.
  FileDescriptor terminal(::open(wire->SlaveName().c_str(), O_RDWR | O_NOCTTY));
  ASSERT_TRUE(terminal.valid());
  ASSERT_EQ(::write(terminal.get(), "\x01\r", 2), 2);
  EXPECT_EQ(ReceiveSome(*wire, 2), "\x01\r") << "raw bytes, no line editing";
  ASSERT_TRUE(wire->Transmit('\n'));
  EXPECT_EQ(ReadSome(terminal.get(), 1), "\n") << "no CR added";
  EXPECT_TRUE(wire->Lines().carrier);
}

// The test plays the far end on the master while the wire opens the slave as its device. A
// pseudo-terminal has no modem lines, so SetDtr changes nothing and Lines falls back to its
// defaults.
TEST(TerminalWireTest, SerialDeviceThroughTermios) {
  FileDescriptor master(::posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  std::string error;
  auto wire = TtyWire::Open(::ptsname(master.get()), error);
  ASSERT_TRUE(wire) << error;
  wire->SetSpeed(2400);
  wire->SetDtr(true);
  ASSERT_TRUE(wire->Transmit('T'));
  EXPECT_EQ(ReadSome(master.get(), 1), "T");
  // 0x7f is the usual erase character, which line editing would consume.
  ASSERT_EQ(::write(master.get(), "\x7f", 1), 1);
  EXPECT_EQ(ReceiveSome(*wire, 1), "\x7f");
  EXPECT_TRUE(wire->Lines().carrier) << "a device without modem lines counts as connected";
}

TEST(TerminalWireTest, PlainFileIsNotASerialDevice) {
  // A writable array, because mkstemp replaces the X's in place.
  char name[] = "/tmp/kova-wire-XXXXXX";
  FileDescriptor file(::mkstemp(name));
  std::string error;
  // The file opens without trouble; it is tcgetattr that refuses it, before any setting is
  // changed.
  EXPECT_FALSE(TtyWire::Open(name, error));
  EXPECT_NE(error.find("is not a serial device"), std::string::npos) << error;
  ::unlink(name);
}

}  // namespace
}  // namespace platform::pc
