/*
 * Feeds lists of command-line words to ParseServeOptions and checks what comes back: the filled
 * ServeOptions for a good line, or the text left in the error string for a bad one. An empty error
 * string is the sign of success, so the tests for good lines assert it before they look at the
 * options. The last test covers the later step, in which ProgramForLine turns the parsed program
 * words into the command for one line.
 */
#include "line/serve/serve_options.h"

#include <gtest/gtest.h>

namespace line::serve {
namespace {

// The idle, grace, per-address and charset values differ from the defaults checked in the next
// test, so an option that is accepted but not stored fails here.
TEST(ServeOptionsTest, ReadsEveryOptionAndTheProgramAfterTheDashes) {
  std::string error;
  ServeOptions options = ParseServeOptions({"--telnet",
                                            "0.0.0.0:2323",
                                            "--ssh",
                                            "[::]:2222",
                                            "--lines",
                                            "2-4",
                                            "--ssh-users",
                                            "users.txt",
                                            "--idle",
                                            "0.5",
                                            "--grace",
                                            "7",
                                            "--per-address",
                                            "5",
                                            "--per-minute",
                                            "9",
                                            "--charset",
                                            "utf-8",
                                            "--rlogin",
                                            "127.0.0.1:513",
                                            "--raw",
                                            ":2300",
                                            "--websocket",
                                            "0.0.0.0:8080",
                                            "--raw",
                                            ":2301",
                                            "--mailer",
                                            "binkd  -i binkd.cfg",
                                            "--",
                                            "kova-line",
                                            "{line}",
                                            "show",
                                            "--lines"},
                                           error);
  ASSERT_EQ(error, "");
  // The sizes are asserted, not expected: a failed ASSERT leaves the test before the index below
  // can reach past the end of the vector.
  ASSERT_EQ(options.telnet.size(), 1u);
  EXPECT_EQ(options.telnet[0].host, "0.0.0.0");
  EXPECT_EQ(options.telnet[0].port, "2323");
  ASSERT_EQ(options.ssh.size(), 1u);
  // The brackets mark where an IPv6 host ends, since the host has colons of its own; they are not
  // part of the stored host.
  EXPECT_EQ(options.ssh[0].host, "::");
  EXPECT_EQ(options.ssh[0].port, "2222");
  EXPECT_EQ(options.first_line, 2);
  EXPECT_EQ(options.last_line, 4);
  EXPECT_EQ(options.ssh_users, "users.txt");
  // A fraction of a minute must survive parsing: the server multiplies by 60000, so 0.5 becomes
  // 30000 ms. Exact comparison is fine because 0.5 has an exact binary form.
  EXPECT_EQ(options.idle_minutes, 0.5);
  EXPECT_EQ(options.grace_seconds, 7);
  EXPECT_EQ(options.per_address, 5);
  EXPECT_EQ(options.per_address_minute, 9);
  EXPECT_EQ(options.charset, Charset::kUtf8);
  ASSERT_EQ(options.rlogin.size(), 1u);
  EXPECT_EQ(options.rlogin[0].port, "513");
  ASSERT_EQ(options.raw.size(), 2u);
  // A repeated option adds an address in the order given, even with another option in between.
  EXPECT_EQ(options.raw[1].port, "2301");
  ASSERT_EQ(options.websocket.size(), 1u);
  EXPECT_EQ(options.websocket[0].host, "0.0.0.0");
  // The mailer's command arrives as one word and is split at spaces; the double space after binkd
  // must not yield an empty argument.
  EXPECT_EQ(options.mailer, (std::vector<std::string>{"binkd", "-i", "binkd.cfg"}));
  // Nothing after the dashes is read as an option: this --lines has no value and would otherwise
  // be an error. The {line} mark is still unreplaced at this stage.
  EXPECT_EQ(options.program, (std::vector<std::string>{"kova-line", "{line}", "show", "--lines"}));
}

TEST(ServeOptionsTest, DefaultsAndOneLine) {
  std::string error;
  ServeOptions options = ParseServeOptions({"--telnet", ":23", "--lines", "3", "--", "p"}, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(options.telnet.size(), 1u);
  // With no host before the colon the host stays empty, which the server reports as "*" when it
  // listens.
  EXPECT_EQ(options.telnet[0].host, "");
  // A single number sets both ends of the range, so 3 means 3 to 3.
  EXPECT_EQ(options.first_line, 3);
  EXPECT_EQ(options.last_line, 3);
  EXPECT_TRUE(options.ssh.empty());
  EXPECT_EQ(options.idle_minutes, 10);
  EXPECT_EQ(options.grace_seconds, 30);
  EXPECT_EQ(options.per_address, 3);
  EXPECT_EQ(options.charset, std::nullopt);  // auto
  // Takes each word to the stored value and back to its name; auto stores no charset, so its name
  // is supplied here.
  for (const char* word : {"cp437", "utf-8", "auto"}) {
    options = ParseServeOptions({"--telnet", ":23", "--charset", word, "--", "p"}, error);
    ASSERT_EQ(error, "") << word;
    EXPECT_EQ(options.charset ? CharsetName(*options.charset) : "auto", std::string(word));
  }
}

TEST(ServeOptionsTest, EveryTelnetAndSshAddressGivenIsKept) {
  std::string error;
  ServeOptions options = ParseServeOptions({"--telnet", "127.0.0.1:23", "--ssh", "[::1]:22",
                                            "--telnet", "[::1]:2323", "--ssh", ":2222", "--", "p"},
                                           error);
  ASSERT_EQ(error, "");
  // Joins the addresses into one string, so that a single comparison covers their count, order and
  // split. The slash keeps host and port apart where the host has colons: [::1]:2323 becomes
  // "::1/2323 ".
  auto text = [](const std::vector<Address>& addresses) {
    std::string out;
    for (const Address& address : addresses) out += address.host + "/" + address.port + " ";
    return out;
  };
  EXPECT_EQ(text(options.telnet), "127.0.0.1/23 ::1/2323 ");
  EXPECT_EQ(text(options.ssh), "::1/22 /2222 ");
}

TEST(ServeOptionsTest, WrongCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{"--", "p"}, "serve needs a door for callers: --telnet, --ssh, --rlogin, --raw or"},
      {{"--ssh", ":1", "--mailer", "binkd -i b.cfg", "--", "p"},
       "--mailer takes mailers from the telnet and raw ports"},
      {{"--raw", ":1", "--mailer", "  ", "--", "p"}, "--mailer takes the mailer's command"},
      {{"--rlogin", "513", "--", "p"}, "--rlogin takes HOST:PORT"},
      {{"--websocket", "host:", "--", "p"}, "--websocket takes HOST:PORT"},
      {{"--telnet", "127.0.0.1:23"}, "serve needs the line program after --"},
      {{"--telnet", "127.0.0.1:23", "--"}, "serve needs the line program after --"},
      {{"--telnet", "2323", "--", "p"}, "--telnet takes HOST:PORT"},
      {{"--ssh", "host:99999", "--", "p"}, "--ssh takes HOST:PORT with a port from 0 to 65535"},
      {{"--ssh", "host:x", "--", "p"}, "--ssh takes HOST:PORT"},
      {{"--telnet"}, "--telnet needs a value"},
      {{"--telnet", ":1", "--lines", "3-2", "--", "p"}, "--lines takes FIRST-LAST"},
      {{"--telnet", ":1", "--lines", "0-2", "--", "p"}, "--lines takes FIRST-LAST"},
      {{"--telnet", ":1", "--lines", "a", "--", "p"}, "--lines takes FIRST-LAST"},
      {{"--telnet", ":1", "--idle", "-1", "--", "p"}, "--idle takes a number of minutes"},
      {{"--telnet", ":1", "--grace", "soon", "--", "p"}, "--grace takes a number of seconds"},
      // Beyond what a millisecond count holds, and merely beyond the limit.
      {{"--telnet", ":1", "--idle", "1e300", "--", "p"}, "--idle takes a number of minutes"},
      {{"--telnet", ":1", "--idle", "10081", "--", "p"}, "--idle takes a number of minutes"},
      {{"--telnet", ":1", "--grace", "1e300", "--", "p"}, "--grace takes a number of seconds"},
      {{"--telnet", ":1", "--grace", "86401", "--", "p"}, "--grace takes a number of seconds"},
      {{"--telnet", ":1", "--per-address", "0", "--", "p"}, "--per-address takes a whole number"},
      {{"--telnet", ":1", "--ssh-users", "u", "--", "p"}, "--ssh-users is for SSH callers"},
      {{"--telnet", ":1", "--charset", "latin1", "--", "p"},
       "--charset takes auto, cp437 or utf-8, not \"latin1\""},
      {{"--telnet", ":1", "--verbose", "--", "p"}, "serve: unknown option \"--verbose\""},
      {{"--telnet", ":1", "kova-line", "1", "show"}, "serve: unknown option \"kova-line\""},
  };
  // Only the start of the message is compared: rfind from position 0 can match nowhere else, and
  // returns npos otherwise. The error string is new for each case, so one case's message cannot
  // pass for the next one's.
  for (const Case& c : cases) {
    std::string error;
    ParseServeOptions(c.words, error);
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.words.front() << ": " << error;
  }
  // The limits themselves are taken.
  std::string error;
  // One more than either value is refused in the table above, so both limits are inclusive. They
  // keep the server's conversion to whole milliseconds in range: 10080 minutes is 604800000 ms,
  // while 1e300 would not fit.
  ParseServeOptions({"--telnet", ":1", "--idle", "10080", "--grace", "86400", "--", "p"}, error);
  EXPECT_EQ(error, "");
}

TEST(ServeOptionsTest, EveryLineMarkIsReplaced) {
  EXPECT_EQ(ProgramForLine({"door", "{line}", "--node={line}{line}", "line"}, 12),
            (std::vector<std::string>{"door", "12", "--node=1212", "line"}));
}

}  // namespace
}  // namespace line::serve
