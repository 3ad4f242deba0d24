/*
 * Tests the fd:N setting from outside: one end of a local socket pair is named in a setting string
 * and opened as a wire, while the test plays the caller on the other end. The tests cover refused
 * settings, bytes and carrier, hanging up through DTR, and the caller's terminal. An opened wire
 * owns its end of the pair, so a test closes only the caller's.
 */
#include "pc/descriptor_wire.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "line/wire_setting.h"
#include "platform/file_descriptor.h"

namespace pc {
namespace {

// The fd:N setting is read by the line toolkit's wire settings.
using line::OpenWire;
using line::OpenWireForPort;
using line::WireChoice;

void Ignore(std::string_view) {}

// Only the caller's end is owned here; a second owner for the program's end would close its number
// twice, perhaps after the system had reused it.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    program = fds[0];
    caller = platform::FileDescriptor(fds[1]);
  }
  int program = -1;  // handed to the wire, which closes it
  platform::FileDescriptor caller;
};

// Looks up to 5,000 times with a 1 ms sleep after each miss, so a lost byte costs about five
// seconds. The empty result then fails the comparison, since it equals no byte value, not even
// 0x00.
std::optional<std::uint8_t> ReceiveWithin(Wire& wire) {
  for (int tries = 0; tries < 5000; ++tries) {
    if (auto byte = wire.Receive()) return byte;
    ::poll(nullptr, 0, 1);
  }
  return std::nullopt;
}

// At namespace scope, so that it outlives the wires that time their waits on it.
const platform::SystemClock kHostClock;

WireChoice Open(const std::string& setting) {
  return OpenWire("KOVA_COM1", setting, kHostClock, Ignore);
}

// The cases fall into three stages: text that gives no usable number, a number too high to be open
// here, and a descriptor that is open but is a pipe.
TEST(DescriptorWireTest, SettingsThatNameNoConnectedSocketAreRefused) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  platform::FileDescriptor read_end(pipe_ends[0]), write_end(pipe_ends[1]);
  struct Case {
    std::string setting;
    std::string expected;
  } cases[] = {
      {"fd:", "KOVA_COM1: \"fd:\" needs a descriptor number"},
      {"fd:three", "KOVA_COM1: \"fd:three\" needs a descriptor number"},
      {"fd:-1", "KOVA_COM1: \"fd:-1\" needs a descriptor number"},
      {"fd:3x", "KOVA_COM1: \"fd:3x\" needs a descriptor number"},
      {"fd:99999999999", "KOVA_COM1: \"fd:99999999999\" needs a descriptor number"},
      {"fd:1000000", "KOVA_COM1: descriptor 1000000 is not open"},
      {"fd:" + std::to_string(read_end.get()),
       "KOVA_COM1: descriptor " + std::to_string(read_end.get()) + " is not a stream socket"},
  };
  for (const Case& c : cases) {
    WireChoice choice = Open(c.setting);
    EXPECT_FALSE(choice.wire) << c.setting;
    // A search from position 0 can match only at the start, so the error may say more after the
    // expected text.
    EXPECT_EQ(choice.error.rfind(c.expected, 0), 0u) << c.setting << ": " << choice.error;
  }
}

TEST(DescriptorWireTest, BytesCrossBothWaysAndTheCallerHangingUpDropsTheCarrier) {
  SocketPair pair;
  WireChoice choice = Open("fd:" + std::to_string(pair.program));
  ASSERT_TRUE(choice.wire) << choice.error;
  Wire& wire = *choice.wire;
  EXPECT_EQ(wire.Describe(), "fd:" + std::to_string(pair.program));
  EXPECT_TRUE(wire.Lines().carrier);

  // The length is given because the second byte is a NUL, which would end a string.
  ASSERT_EQ(::write(pair.caller.get(), "\xff\x00", 2), 2);
  EXPECT_EQ(ReceiveWithin(wire), 0xff);
  EXPECT_EQ(ReceiveWithin(wire), 0x00);
  EXPECT_TRUE(wire.Transmit('k'));
  char got = 0;
  ASSERT_EQ(::read(pair.caller.get(), &got, 1), 1);
  EXPECT_EQ(got, 'k');

  pair.caller.Reset();
  EXPECT_FALSE(wire.Lines().carrier);
}

TEST(DescriptorWireTest, DroppingDtrHangsTheCallerUpAndKeepsItFromTheProgramsChildren) {
  SocketPair pair;
  WireChoice choice = Open("fd:" + std::to_string(pair.program));
  ASSERT_TRUE(choice.wire) << choice.error;
  // Looked at before DTR drops, because the number is closed after that.
  EXPECT_NE(::fcntl(pair.program, F_GETFD) & FD_CLOEXEC, 0);
  // Others holding the descriptor still read it as the blocking one it was.
  EXPECT_EQ(::fcntl(pair.program, F_GETFL) & O_NONBLOCK, 0);
  choice.wire->SetDtr(false);
  EXPECT_FALSE(choice.wire->Lines().carrier);
  char got = 0;
  EXPECT_EQ(::read(pair.caller.get(), &got, 1), 0);  // the end of the connection
}

// A window needs both sizes as numbers: 80 columns alone, or "wide" by 25, gives none. The type is
// told independently of it.
TEST(DescriptorWireTest, TheCallersTerminalComesFromWhatTheServerLearnt) {
  struct Case {
    std::map<std::string, std::string> told;
    std::optional<WindowSize> window;
    std::string type;
  } cases[] = {
      {{{"KOVA_CALLER_COLUMNS", "132"},
        {"KOVA_CALLER_ROWS", "43"},
        {"KOVA_CALLER_TERMINAL", "xterm-256color"}},
       WindowSize{132, 43},
       "xterm-256color"},
      {{{"KOVA_CALLER_TERMINAL", "ansi"}}, std::nullopt, "ansi"},
      {{{"KOVA_CALLER_COLUMNS", "80"}}, std::nullopt, ""},
      {{{"KOVA_CALLER_COLUMNS", "wide"}, {"KOVA_CALLER_ROWS", "25"}}, std::nullopt, ""},
      {{}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SocketPair pair;
    std::map<std::string, std::string> environment = c.told;
    environment["KOVA_COM2"] = "fd:" + std::to_string(pair.program);
    WireChoice choice = OpenWireForPort(
        2,
        [&environment](const std::string& name) -> std::optional<std::string> {
          auto found = environment.find(name);
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        kHostClock, Ignore);
    ASSERT_TRUE(choice.wire) << choice.error;
    CallerTerminal terminal = choice.wire->Terminal();
    EXPECT_EQ(terminal.window, c.window) << c.type;
    EXPECT_EQ(terminal.type, c.type);
  }
}

}  // namespace
}  // namespace pc
