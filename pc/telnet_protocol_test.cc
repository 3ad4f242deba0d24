/*
 * Plays the client's half of Telnet conversations against TelnetProtocol, in plain byte strings
 * and with no socket. Most tests call Start() for the server's opening offers, pass client bytes
 * through Feed() and compare two outputs: data for the program and replies for the network. A
 * protocol object remembers negotiated options and half-read sequences, so a table case gets a
 * fresh one, brought to a known state before its own bytes go in. The output tests go the other
 * way and compare what Send() and SendTo() make of program output under the negotiated mode.
 */
#include "pc/telnet_protocol.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <variant>

namespace pc {
namespace {

using namespace telnet;

// Takes ints so that command constants, letters and values above 127 can stand in one list without
// narrowing errors. A 0 is kept as a byte, where a string literal turned into a std::string would
// end at it.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Turns bytes into decimal text so that a failed comparison can be read: Bytes({255, 'a'}) shows
// as "255 97". The cast to an unsigned type comes first, or 255 would show as -1 where char is
// signed.
std::string Show(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<std::uint8_t>(c));
  }
  return out;
}

// The two outputs of Receive(), kept apart so that a test notices a reply leaking into the
// program's data or the reverse.
struct Heard {
  std::string data, reply;
};

// Starts from empty strings, so the result holds what this one call produced. What earlier calls
// left in the protocol still counts.
Heard Feed(TelnetProtocol& protocol, std::string_view network) {
  Heard heard;
  protocol.Receive(network, heard.data, heard.reply);
  return heard;
}

// What a client answers when it agrees to everything the server offered, and when it
// agrees to all but sending binary itself.
const std::string kAgreeing = Bytes({kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kDo,
                                     kBinary, kIac, kWill, kBinary, kIac, kWill, kWindowSize});
// Only the answer to DO BINARY differs, WONT in place of WILL. The client still says DO BINARY, so
// binary stays agreed from server to client while the client's own input is text.
const std::string kAgreeingInText =
    Bytes({kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead, kIac, kDo, kBinary, kIac, kWont, kBinary,
           kIac, kWill, kWindowSize});

TEST(TelnetProtocolTest, StartOffersAndAsksOnce) {
  TelnetProtocol protocol;
  // Pins the order as well as the content: three options the server offers to do, then two it asks
  // of the client. Binary is in both groups because each direction is negotiated separately.
  EXPECT_EQ(Show(protocol.Start()),
            Show(Bytes({kIac, kWill, kEcho, kIac, kWill, kSuppressGoAhead, kIac, kWill, kBinary,
                        kIac, kDo, kBinary, kIac, kDo, kWindowSize})));
  EXPECT_FALSE(protocol.Settled());
  EXPECT_EQ(protocol.Start(), "") << "an outstanding offer is not made again";
  // Five answers for five open questions: three DO and two WILL. Replying to them would start a
  // new exchange, so the expected reply is empty.
  Heard heard = Feed(protocol, kAgreeing);
  EXPECT_EQ(heard.reply, "") << "answers to our own offers need no answer";
  EXPECT_EQ(heard.data, "");
  EXPECT_TRUE(protocol.Settled());
  EXPECT_TRUE(protocol.ServerDoes(kEcho));
  EXPECT_TRUE(protocol.ClientDoes(kBinary));
}

// Each case runs after Start() and the client's agreeing answers (to send binary unless the
// case says otherwise).
TEST(TelnetProtocolTest, InputFromTheClient) {
  // The rows that fold CR NUL or CR LF into a single CR pass false at the end, since the folding
  // applies only while the client sends text. Literals such as "\x03" "b" are split because a hex
  // escape would otherwise swallow the following b or c as another digit.
  struct Case {
    const char* what;
    std::string network;
    std::string data;
    std::string reply;
    // The default lets most rows leave the mode out and run with a client that sends binary.
    bool client_sends_binary = true;
  } cases[] = {
      {"plain keys", "hello", "hello", ""},
      {"a doubled 255 is one data byte", Bytes({'a', kIac, kIac, 'b'}), Bytes({'a', 255, 'b'}), ""},
      {"Enter as CR NUL", Bytes({'x', '\r', 0, 'y'}), "x\ry", "", false},
      {"Enter as CR LF", "x\r\ny", "x\ry", "", false},
      {"two Enters", Bytes({'\r', 0, '\r', 0}), "\r\r", "", false},
      {"bare CR", "\rz", "\rz", "", false},
      {"in binary CR LF and CR NUL are bytes like any other",
       Bytes({'a', '\r', '\n', 'b', '\r', 0, 'c'}), Bytes({'a', '\r', '\n', 'b', '\r', 0, 'c'}),
       ""},
      {"bare CR in binary", "\rz", "\rz", ""},
      {"a stray LF stays", "a\nb", "a\nb", ""},
      {"a NUL not after CR stays", Bytes({'a', 0}), Bytes({'a', 0}), ""},
      {"no-operation and go-ahead vanish", Bytes({'a', kIac, kNop, kIac, 249, 'b'}), "ab", ""},
      {"Interrupt Process is Ctrl-C", Bytes({'a', kIac, kInterruptProcess}), "a\x03", ""},
      {"Break is Ctrl-C", Bytes({kIac, kBreak, 'b'}), "\x03" "b", ""},
      {"Erase Character is Backspace", Bytes({'a', 'b', kIac, kEraseCharacter}), "ab\b", ""},
      {"Erase Line is Ctrl-U", Bytes({'a', kIac, kEraseLine, 'c'}), "a\x15" "c", ""},
      {"Are You There is answered and reaches no program", Bytes({'a', kIac, kAreYouThere, 'b'}),
       "ab", std::string(kAreYouThereAnswer)},
      {"an option the server does not do", Bytes({kIac, kDo, 99}), "", Bytes({kIac, kWont, 99})},
      {"an option the client may not do", Bytes({kIac, kWill, 99}), "", Bytes({kIac, kDont, 99})},
      {"the client may not echo too", Bytes({kIac, kWill, kEcho}), "", Bytes({kIac, kDont, kEcho})},
      {"terminal type not asked for", Bytes({kIac, kWill, kTerminalType}), "",
       Bytes({kIac, kDont, kTerminalType})},
      {"a repeated agreement is not answered", Bytes({kIac, kDo, kEcho, kIac, kWill, kBinary}), "",
       ""},
      {"refusal of what is off is not answered", Bytes({kIac, kWont, 99, kIac, kDont, 98}), "", ""},
      {"the client turns echo off", Bytes({kIac, kDont, kEcho, kIac, kDont, kEcho}), "",
       Bytes({kIac, kWont, kEcho})},
      {"the client stops binary", Bytes({kIac, kWont, kBinary}), "", Bytes({kIac, kDont, kBinary})},
      {"the window size never reaches the program",
       Bytes({'a', kIac, kSb, kWindowSize, 0, 80, 0, 25, kIac, kSe, 'b'}), "ab", ""},
      {"unknown subnegotiations vanish", Bytes({kIac, kSb, 99, 1, 2, 3, kIac, kSe, 'c'}), "c", ""},
      {"a command cuts a subnegotiation short", Bytes({kIac, kSb, 99, 1, kIac, kNop, 'd'}), "d",
       ""},
  };
  for (const Case& c : cases) {
    // Byte by byte and all at once give the same: no state is lost between reads.
    for (bool split : {false, true}) {
      // A new protocol for each run keeps one case's options, such as echo turned off, from
      // reaching the next.
      TelnetProtocol protocol;
      protocol.Start();
      // The result is dropped, so the replies compared below come from the case's own bytes alone.
      Feed(protocol, c.client_sends_binary ? kAgreeing : kAgreeingInText);
      Heard heard;
      if (split) {
        // One Heard collects the output of many calls, which relies on Receive() appending to its
        // strings. Splitting puts a call boundary inside each sequence, for example between CR and
        // NUL or between the two bytes of a doubled 255.
        for (char byte : c.network) protocol.Receive({&byte, 1}, heard.data, heard.reply);
      } else {
        heard = Feed(protocol, c.network);
      }
      EXPECT_EQ(Show(heard.data), Show(c.data)) << c.what << (split ? " (split)" : "");
      EXPECT_EQ(Show(heard.reply), Show(c.reply)) << c.what << (split ? " (split)" : "");
    }
  }
}

TEST(TelnetProtocolTest, RefusedOffersStayOff) {
  TelnetProtocol protocol;
  protocol.Start();
  // Answers all five questions of Start(): binary refused in both directions, window size refused,
  // echo and go-ahead suppression accepted. A refusal closes a question as well as an agreement
  // does, so the protocol counts as settled.
  Heard heard = Feed(protocol, Bytes({kIac, kDont, kBinary, kIac, kWont, kBinary, kIac, kWont,
                                      kWindowSize, kIac, kDo, kEcho, kIac, kDo, kSuppressGoAhead}));
  EXPECT_EQ(heard.reply, "") << "a refusal of our own offer is not answered";
  EXPECT_TRUE(protocol.Settled());
  EXPECT_FALSE(protocol.ServerDoes(kBinary));
  EXPECT_FALSE(protocol.window_size());
  // A client that changes its mind later is answered once.
  heard = Feed(protocol, Bytes({kIac, kWill, kBinary, kIac, kWill, kBinary}));
  // Two WILLs bring one DO: the first switches the option on, and the second repeats what is
  // already so.
  EXPECT_EQ(Show(heard.reply), Show(Bytes({kIac, kDo, kBinary})));
}

TEST(TelnetProtocolTest, AnAcknowledgingClientNeverLoops) {
  // The client that makes naive servers loop: it acknowledges every command it hears (DO with
  // WILL, WONT with DONT, ...), and asks for what the server refuses.
  auto acknowledge = [](std::string_view commands) {
    std::string out;
    // Steps through commands of exactly three bytes: IAC, verb, option. A subnegotiation in the
    // input would put the step out of line, so this suits only plain negotiation. On empty input 0
    // + 2 < 0 is false and the answer is empty, which ends the exchange below.
    for (std::size_t i = 0; i + 2 < commands.size(); i += 3) {
      auto verb = static_cast<std::uint8_t>(commands[i + 1]);
      // The last branch covers DONT, which is acknowledged with WONT.
      std::uint8_t answer = verb == kWill   ? kDo
                            : verb == kDo   ? kWill
                            : verb == kWont ? kDont
                                            : kWont;
      out += Bytes({kIac, answer, static_cast<std::uint8_t>(commands[i + 2])});
    }
    return out;
  };
  // Traced: round one settles the five offers and brings WONT 99, DONT 98 and WONT ECHO. The
  // client acknowledges these with DONT 99, WONT 98 and DONT ECHO. They name options already off,
  // so round two brings no reply and the loop ends with rounds at 2.
  TelnetProtocol protocol;
  std::string to_server =
      acknowledge(protocol.Start()) + Bytes({kIac, kDo, 99, kIac, kWill, 98, kIac, kDont, kEcho});
  int rounds = 0;
  // The cap of 10 turns endless negotiation into a failed expectation instead of a hanging test.
  for (; !to_server.empty() && rounds < 10; ++rounds) {
    to_server = acknowledge(Feed(protocol, to_server).reply);
  }
  EXPECT_EQ(to_server, "") << "still negotiating after " << rounds << " rounds";
  EXPECT_LE(rounds, 2);
  EXPECT_TRUE(protocol.Settled());
}

// A client that turns echo off and on again in every round, as a stateless one that agrees to
// whatever it hears does, is refused echo after a few rounds instead of negotiating for ever.
TEST(TelnetProtocolTest, ATogglingClientIsRefusedInTheEnd) {
  TelnetProtocol protocol;
  protocol.Start();
  Feed(protocol, kAgreeing);
  // Off and on again in one delivery. If the server answers WONT ECHO, WILL ECHO, the client's
  // agreement is DONT ECHO, DO ECHO, the very bytes it began with, so the exchange can end only
  // when the server stops agreeing.
  std::string to_server = Bytes({kIac, kDont, kEcho, kIac, kDo, kEcho});
  int rounds = 0;
  for (; !to_server.empty() && rounds < 20; ++rounds) {
    std::string reply = Feed(protocol, to_server).reply;
    // The client agrees to each answer, in the order given.
    to_server.clear();
    // Again steps by three-byte commands. WILL is met with DO, any other verb with DONT.
    for (std::size_t i = 0; i + 2 < reply.size(); i += 3) {
      auto verb = static_cast<std::uint8_t>(reply[i + 1]);
      to_server +=
          Bytes({kIac, verb == kWill ? kDo : kDont, static_cast<std::uint8_t>(reply[i + 2])});
    }
  }
  // The bound of 8 lies well under the loop's cap of 20, so a run stopped by the cap fails here.
  EXPECT_LT(rounds, 8) << "still negotiating";
  // The exchange has to end with echo off. Ending with it on would mean that the last refusal was
  // not recorded.
  EXPECT_FALSE(protocol.ServerDoes(kEcho));
}

TEST(TelnetProtocolTest, WindowSizeAndTerminalType) {
  // Width and height are two bytes each, high byte first: 1, 4, 0, 60 is 1 * 256 + 4 = 260 columns
  // by 60 rows. A 255 within a size is doubled like one in data, so 0, 255, 255, 0, 25 is 255 by
  // 25.
  struct Case {
    const char* what;
    bool ask_terminal_type;
    std::string network;
    // nullopt stands for no usable report, which differs from a window of size zero.
    std::optional<WindowSize> window;
    std::string terminal;
    std::string reply;
  } cases[] = {
      {"an 80x25 window", false, Bytes({kIac, kSb, kWindowSize, 0, 80, 0, 25, kIac, kSe}),
       WindowSize{80, 25}, "", ""},
      {"a later resize wins", false,
       Bytes({kIac, kSb, kWindowSize, 0, 80, 0, 25, kIac, kSe, kIac, kSb, kWindowSize, 1, 4, 0, 60,
              kIac, kSe}),
       WindowSize{260, 60}, "", ""},
      {"a width of 255 comes doubled", false,
       Bytes({kIac, kSb, kWindowSize, 0, kIac, kIac, 0, 25, kIac, kSe}), WindowSize{255, 25}, "",
       ""},
      {"a short window report is ignored", false, Bytes({kIac, kSb, kWindowSize, 0, 80, kIac, kSe}),
       std::nullopt, "", ""},
      {"the terminal type is asked once the client will tell", true,
       Bytes({kIac, kWill, kTerminalType, kIac, kWill, kTerminalType}), std::nullopt, "",
       Bytes({kIac, kSb, kTerminalType, kTerminalTypeSend, kIac, kSe})},
      {"the terminal type as told, control bytes left out", true,
       Bytes({kIac, kWill, kTerminalType, kIac, kSb, kTerminalType, kTerminalTypeIs, 'X', 'T', 27,
              'E', 'R', 'M', kIac, kSe}),
       std::nullopt, "XTERM", Bytes({kIac, kSb, kTerminalType, kTerminalTypeSend, kIac, kSe})},
      {"an overlong terminal type is cut to the longest kept", true,
       Bytes({kIac, kWill, kTerminalType, kIac, kSb, kTerminalType, kTerminalTypeIs}) +
           std::string(100, 'o') + Bytes({kIac, kSe}),
       std::nullopt, std::string(kLongestClientName, 'o'),
       Bytes({kIac, kSb, kTerminalType, kTerminalTypeSend, kIac, kSe})},
      {"a terminal type not asked for is not kept", false,
       Bytes({kIac, kSb, kTerminalType, kTerminalTypeIs, 'v', 't', kIac, kSe}), std::nullopt, "",
       ""},
  };
  for (const Case& c : cases) {
    // Terminal type is asked for by option, so the same bytes can be tried against a server that
    // asks and one that does not.
    TelnetProtocol protocol({.ask_terminal_type = c.ask_terminal_type});
    std::string start = protocol.Start();
    // The request has to be in the opening bytes exactly when the option is set, so its absence is
    // checked too.
    EXPECT_EQ(start.find(Bytes({kIac, kDo, kTerminalType})) != std::string::npos,
              c.ask_terminal_type)
        << c.what;
    // Start()'s offers are not answered first. The window rows hold no WILL either, so a size
    // report counts even from a client that never agreed to send one.
    Heard heard = Feed(protocol, c.network);
    EXPECT_EQ(protocol.window_size(), c.window) << c.what;
    EXPECT_EQ(protocol.terminal_type(), c.terminal) << c.what;
    EXPECT_EQ(Show(heard.reply), Show(c.reply)) << c.what;
    EXPECT_EQ(heard.data, "") << c.what;
  }
}

// Bytes with text in them: each piece a byte value or a run of letters.
std::string Sub(std::uint8_t option, std::initializer_list<std::variant<int, std::string>> parts) {
  // Adds the frame, IAC SB option in front and IAC SE behind. Nothing in between is doubled, so a
  // part with the value 255 would have to be given twice.
  std::string out = Bytes({kIac, kSb, option});
  for (const auto& part : parts) {
    // get_if gives null when the part holds text, which is then appended whole.
    if (const int* byte = std::get_if<int>(&part)) {
      out.push_back(static_cast<char>(*byte));
    } else {
      out += std::get<std::string>(part);
    }
  }
  return out + Bytes({kIac, kSe});
}

TEST(TelnetProtocolTest, TheClientsLocaleAndCharset) {
  // Each name is asked for twice, as a well-known and as a user variable, because clients may file
  // it under either. The comparison is exact, so the order LC_ALL, LC_CTYPE, LANG is fixed here
  // too.
  const std::string asked_locale =
      Sub(kNewEnvironment, {kEnvironmentSend, kEnvironmentVar, "LC_ALL", kEnvironmentUserVar,
                            "LC_ALL", kEnvironmentVar, "LC_CTYPE", kEnvironmentUserVar, "LC_CTYPE",
                            kEnvironmentVar, "LANG", kEnvironmentUserVar, "LANG"});
  // The first character names the separator, so this list offers UTF-8 and then IBM437. One row
  // has a client list with spaces and UTF-8 last, and UTF-8 is still chosen: the server's order
  // decides.
  const std::string offered_charsets = Sub(kCharset, {kCharsetRequest, ";UTF-8;IBM437"});
  struct Case {
    const char* what;
    std::string network;
    std::string reply;
    // Kept apart from the values because an answer may leave them empty. In the same way
    // charset_answered with an empty charset is a refusal, not silence.
    bool environment_answered;
    std::string lang, lc_all;
    bool charset_answered;
    std::string charset;
  } cases[] = {
      {"the locale is asked once the client will tell",
       Bytes({kIac, kWill, kNewEnvironment, kIac, kWill, kNewEnvironment}), asked_locale, false,
       "", "", false, ""},
      {"a user variable with a value, one without, one escaped",
       Bytes({kIac, kWill, kNewEnvironment}) +
           Sub(kNewEnvironment, {kEnvironmentIs, kEnvironmentUserVar, "LANG", kEnvironmentValue,
                                 "C.UTF-8", kEnvironmentUserVar, "LC_CTYPE", kEnvironmentVar,
                                 "LC_", kEnvironmentEsc, 'A', "LL", kEnvironmentValue, "de_DE"}),
       asked_locale, true, "C.UTF-8", "de_DE", false, ""},
      {"a well-known variable, and values with control bytes or other names dropped",
       Bytes({kIac, kWill, kNewEnvironment}) +
           Sub(kNewEnvironment, {kEnvironmentIs, kEnvironmentVar, "LANG", kEnvironmentValue,
                                 "en_GB.utf8", kEnvironmentVar, "LC_ALL", kEnvironmentValue,
                                 "a\x1b[2Jb", kEnvironmentVar, "USER", kEnvironmentValue, "root"}),
       asked_locale, true, "en_GB.utf8", "", false, ""},
      {"an answer not asked for is still taken (INFO)",
       Sub(kNewEnvironment,
           {kEnvironmentInfo, kEnvironmentUserVar, "LANG", kEnvironmentValue, "C"}),
       "", true, "C", "", false, ""},
      {"the charsets are offered once the client agrees, and its choice kept",
       Bytes({kIac, kWill, kCharset}) + Sub(kCharset, {kCharsetAccepted, "UTF-8"}),
       offered_charsets, false, "", "", true, "UTF-8"},
      {"a refusal is an answer too",
       Bytes({kIac, kWill, kCharset}) + Sub(kCharset, {kCharsetRejected}), offered_charsets,
       false, "", "", true, ""},
      {"a client's own offer is answered with the first of ours it has",
       Bytes({kIac, kDo, kCharset}) + Sub(kCharset, {kCharsetRequest, " US-ASCII ibm437 UTF-8"}),
       Bytes({kIac, kWill, kCharset}) + offered_charsets +
           Sub(kCharset, {kCharsetAccepted, "UTF-8"}),
       false, "", "", true, "UTF-8"},
      {"and refused when it has none of them",
       Sub(kCharset, {kCharsetRequest, ";KOI8-R;ISO-8859-5"}),
       Sub(kCharset, {kCharsetRejected}), false, "", "", true, ""},
  };
  for (const Case& c : cases) {
    TelnetProtocol protocol({.ask_terminal_type = true, .ask_charset = true});
    std::string start = protocol.Start();
    // Searches for both requests as one run of bytes, so they must stand next to each other and in
    // this order.
    EXPECT_NE(start.find(Bytes({kIac, kDo, kNewEnvironment, kIac, kDo, kCharset})),
              std::string::npos);
    Heard heard = Feed(protocol, c.network);
    EXPECT_EQ(Show(heard.reply), Show(c.reply)) << c.what;
    EXPECT_EQ(protocol.environment_answered(), c.environment_answered) << c.what;
    EXPECT_EQ(protocol.environment("LANG"), c.lang) << c.what;
    EXPECT_EQ(protocol.environment("LC_ALL"), c.lc_all) << c.what;
    EXPECT_EQ(protocol.charset_answered(), c.charset_answered) << c.what;
    EXPECT_EQ(protocol.charset(), c.charset) << c.what;
    EXPECT_EQ(heard.data, "") << c.what;
  }
  // Without asking, neither option is agreed to.
  TelnetProtocol plain;
  // Start() was not called here, so the WILLs come unprompted and are judged by the default
  // options alone.
  Heard heard = Feed(plain, Bytes({kIac, kWill, kNewEnvironment, kIac, kWill, kCharset}));
  EXPECT_EQ(Show(heard.reply),
            Show(Bytes({kIac, kDont, kNewEnvironment, kIac, kDont, kCharset})));
}

TEST(TelnetProtocolTest, OutputToTheClient) {
  struct Case {
    const char* what;
    // False means that the client has not answered Start(). An offer of binary still open must not
    // change the output, so CR is treated as in text.
    bool binary;
    // Text mode needs the byte after a CR to decide on the NUL, and that byte may be in the next
    // piece. "a\r", "b" must give a CR NUL b, while "\r", "\n" must stay CR LF, so the protocol
    // has to remember the CR between calls.
    std::vector<std::string> pieces;  // handed over one after another
    std::string network;
  } cases[] = {
      {"255 is doubled",
       true,
       {Bytes({'a', 255, 'b', 255})},
       Bytes({'a', 255, 255, 'b', 255, 255})},
      {"binary mode sends CR as it is", true, {"a\rb\r\n"}, "a\rb\r\n"},
      {"without binary a lone CR is followed by NUL",
       false,
       {"a\rb\r\n"},
       Bytes({'a', '\r', 0, 'b', '\r', '\n'})},
      {"a CR at a piece's end",
       false,
       {"a\r", "b", "\r", "\n"},
       Bytes({'a', '\r', 0, 'b', '\r', '\n'})},
      {"colour codes pass untouched", true, {"\x1b[1;31mX\x1b[0m"}, "\x1b[1;31mX\x1b[0m"},
  };
  for (const Case& c : cases) {
    TelnetProtocol protocol;
    protocol.Start();
    if (c.binary) Feed(protocol, kAgreeing);
    std::string network;
    for (const std::string& piece : c.pieces) network += protocol.Send(piece);
    EXPECT_EQ(Show(network), Show(c.network)) << c.what;
  }
}

// Output goes out a block at a time: a long stream with every byte value, cut into pieces of
// any size, gives what one byte at a time gives, in and out of binary mode.
TEST(TelnetProtocolTest, BlocksAndSingleBytesGoOutAlike) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
  // Puts the awkward neighbours at the end: CR before CR, CR before LF, 255 beside CR, two 255 in
  // a row, and a CR as the very last byte with nothing after it.
  data += "\r\r\n\xff\r\xff\xff\r";
  for (bool binary : {true, false}) {
    // Builds the protocol anew for each run, since a CR remembered from one stream would change
    // the start of the next.
    auto started = [binary] {
      TelnetProtocol protocol;
      protocol.Start();
      Feed(protocol, binary ? kAgreeing : kAgreeingInText);
      // kAgreeingInText leaves the server's own binary on. This DONT switches it off, without
      // which the text round would test binary output a second time.
      if (!binary) Feed(protocol, Bytes({kIac, kDont, kBinary}));
      return protocol;
    };
    TelnetProtocol by_byte = started();
    std::string expected;
    for (char c : data) expected += by_byte.Send(std::string_view(&c, 1));
    // The stream is 20008 bytes, so pieces of 3 leave a last one of 1 byte and pieces of 4096 a
    // last one of 3624. The size 1 compares SendTo() with Send() on equal pieces.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, data.size()}) {
      TelnetProtocol by_block = started();
      std::string network;
      for (std::size_t at = 0; at < data.size(); at += piece) {
        // substr stops at the end of the data, so the short last piece needs no special case.
        // SendTo() appends, which lets one string gather the whole stream.
        by_block.SendTo(std::string_view(data).substr(at, piece), network);
      }
      // Compared as a bool so that a failure does not print two strings of more than 20000 bytes.
      EXPECT_TRUE(network == expected) << (binary ? "binary, " : "text, ") << piece;
    }
  }
}

}  // namespace
}  // namespace pc
