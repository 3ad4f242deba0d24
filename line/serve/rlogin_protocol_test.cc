/*
 * Runs the rlogin parser over tables of byte strings, with no socket. The first test gives each
 * opening to ReadRloginHeader in one piece and checks the result; the second feeds a list of reads
 * to a fresh RloginInput and compares the data left over and the last window.
 */
#include "line/serve/rlogin_protocol.h"

#include <gtest/gtest.h>

namespace line::serve {
namespace {

using namespace std::string_literals;

// The first case uses 23 bytes: 1 for the opening NUL, then 4, 6 and 12 for the fields with their
// NULs. "typed" after them must not be counted.
TEST(RloginProtocolTest, TheClientsOpening) {
  struct Case {
    std::string network;
    bool read;
    std::size_t used;
    std::string server_user, terminal;
    long speed;
    std::string error;  // its start
  } cases[] = {
      {"\0bob\0guest\0vt100/38400\0"s, true, 23, "guest", "vt100", 38400, ""},
      {"\0bob\0guest\0vt100/38400\0typed"s, true, 23, "guest", "vt100", 38400, ""},
      {"\0\0\0\0"s, true, 4, "", "", 0, ""},                         // all empty
      {"\0a\0b\0xterm\0"s, true, 11, "b", "xterm", 0, ""},          // no speed
      {"\0a\0b\0xterm/fast\0"s, true, 16, "b", "xterm", 0, ""},     // no number
      {"\0a\0b\x1b[2J\0ansi\0"s, true, 14, "b[2J", "ansi", 0, ""},  // control bytes left out
      {"\0bob\0gue"s, false, 0, "", "", 0, ""},                     // more to come
      {""s, false, 0, "", "", 0, ""},
      {"GET / HTTP/1.1\r\n"s, false, 0, "", "", 0, "the first byte is not the NUL"},
      {"\0"s + std::string(65, 'x'), false, 0, "", "", 0, "a name or terminal type longer"},
  };
  for (const Case& c : cases) {
    // No case expects 99, so a successful read that leaves `used` unset fails below.
    std::size_t used = 99;
    std::string error;
    std::optional<RloginHeader> header = ReadRloginHeader(c.network, used, error);
    SCOPED_TRACE(testing::PrintToString(c.network));
    ASSERT_EQ(header.has_value(), c.read);
    // An empty expected start matches any error, so the next check is needed to catch an
    // unexpected one.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(c.error.empty(), error.empty()) << error;
    if (!header) continue;
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(header->server_user, c.server_user);
    EXPECT_EQ(header->terminal, c.terminal);
    EXPECT_EQ(header->speed, c.speed);
  }
}

TEST(RloginProtocolTest, WindowReportsAreTakenOutOfTheBytes) {
  // The s suffix keeps the zero bytes; without it the string would end right after "ss".
  const std::string report = "\xff\xff" "ss\x00\x19\x00\x50\x00\x00\x00\x00"s;  // 25 rows, 80
  struct Case {
    std::vector<std::string> reads;
    std::string data;
    std::optional<pc::WindowSize> window;
  } cases[] = {
      {{"ab" + report + "cd"}, "abcd", pc::WindowSize{80, 25}},
      {{report, "\xff\xff" "ss\x00\x1e\x00\x64\x00\x00\x00\x00"s}, "", pc::WindowSize{100, 30}},
      {{"\xff", "\xff\xfe"}, "\xff\xff\xfe", std::nullopt},  // a lone 255 is not held back
      {{"\xff\xff" "ss\x00\x19"s}, "\xff\xff" "ss\x00\x19"s, std::nullopt},  // cut short
      {{"\xff\xff" "ss\x00\x00\x00\x00\x00\x00\x00\x00"s}, "", std::nullopt},  // no size
  };
  for (const Case& c : cases) {
    RloginInput input;
    std::string data;
    // One input takes all the reads of a case, so the window must last from read to read and a
    // later report must replace it.
    for (const std::string& read : c.reads) input.Receive(read, data);
    EXPECT_EQ(data, c.data) << testing::PrintToString(c.reads);
    EXPECT_EQ(input.window(), c.window) << testing::PrintToString(c.reads);
  }
}

}  // namespace
}  // namespace line::serve
