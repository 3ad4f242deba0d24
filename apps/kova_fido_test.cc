// End-to-end tests of the kova-fido program on built boards, and a real tosser reading what
// it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "apps/kova_fido_fixture.h"
#include "fido/fido_test_board.h"
#include "fido/packet_reader.h"
#include "fido/stored_message_format.h"
#include "tests/board_builder.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace apps {
namespace {

using namespace fido_test;

// One mail and one echo message pass through all three commands, and each step reads what the step
// before wrote: export turns the host files into stored messages, pack puts those into a packet,
// and import turns the echo message back into a host record. A change in one command's format
// therefore shows up in the checks of the next.
TEST_F(KovaFidoTest, ExportPackAndImportRoundTrip) {
  // The +c behind the name is a request, not part of it: the packed message below carries plain
  // "Bob Reader", and the attribute word has 2 added to 385.
  WriteFile(Main("mail1.bin"), HostMessage("EMAIL", "Bob Reader +c", "Hi Bob,\r\nall well.\r\n"));
  WriteFile(Main("echo1.bin"), HostMessage("GENERAL", "All", "Echo text\r\n", ""));
  // The NETWORKID setting stands between the two files on purpose, since settings and options may
  // come anywhere among the operands. Messages are numbered in the order the files are named.
  Result exported = Run({"-q", "export", "mail1.bin", "NETWORKID=2", "echo1.bin"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string first = Main("FIDO/OUT/1.MSG").string(), second = Main("FIDO/OUT/2.MSG").string();
  EXPECT_EQ(exported.out, first + "\n" + second + "\n");
  std::string msg = ReadFile(first);
  EXPECT_EQ(msg.substr(0, 11), std::string("Ann Sender") + '\0');
  // 385 is 256 + 128 + 1, in FTS-0001's bits local, kill after sending and private; the 2 is
  // crash. The packed copy must show the same sum, 387.
  EXPECT_EQ(toolkit::ReadInt16(msg, 186), 385 + 2);
  EXPECT_NE(msg.find("\x01MSGID: 2:250/101 1"), std::string::npos);
  // Host text has CR LF line ends and stored text a bare CR, so both LFs are gone here. The tear
  // line and the origin line follow after one empty line.
  EXPECT_NE(msg.find("Hi Bob,\rall well.\r\r--- KFIDO 5.60.01\r * Origin: Harbour Lights BBS"),
            std::string::npos);
  // The host's base name GENERAL goes out under the network's area name FIDO_CHAT; the import at
  // the end has to map it back.
  EXPECT_NE(ReadFile(second).find("AREA:FIDO_CHAT\r"), std::string::npos);
  EXPECT_NE(ReadFile(second).find("SEEN-BY: 250/101 250/1\r\x01PATH: 250/101\r"),
            std::string::npos);

  // Pack does not create the packet's folder: a mistyped path ends as a file error with status 2,
  // and the same command succeeds once the folder is there.
  Result packed = Run({"NETWORKID=2", "pack", "out/0000FA01.PKT", first, "--password", "pw"});
  EXPECT_EQ(packed.status, 2) << "the folder of the packet does not exist";
  std::filesystem::create_directories(Main("out"));
  packed = Run({"NETWORKID=2", "pack", "out/0000FA01.PKT", first, "--password", "pw", "-q"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string pkt = ReadFile(Main("out/0000FA01.PKT"));
  // The type-2 header as FTS-0001 lays it out.
  ASSERT_GT(pkt.size(), 58u);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x00), 101);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x02), 1);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x10), 0);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x12), 2);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x14), 250);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x16), 250);
  // The password field is always eight bytes, so "pw" is filled up with six NULs. This width is
  // why a password of nine characters is a usage error.
  EXPECT_EQ(pkt.substr(0x1A, 8), std::string("pw") + std::string(6, '\0'));
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x22), 2);
  EXPECT_EQ(toolkit::ReadInt16(pkt, 0x24), 2);
  // These 20 bytes end the header: 0x26 is 38, and 38 + 20 = 58, the offset where the first packed
  // message starts.
  EXPECT_EQ(pkt.substr(0x26, 20), std::string(20, '\0'));
  // One packed message, then the closing pair.
  EXPECT_EQ(toolkit::ReadInt16(pkt, 58), 2);
  // The attribute is the sixth 16-bit word of the packed message, hence offset 10. It must arrive
  // as export stored it, crash bit included.
  EXPECT_EQ(toolkit::ReadInt16(pkt, 58 + 10), 387);
  // Seven 16-bit words and a date of 20 bytes come first, 14 + 20 = 34; from there on the fields
  // are NUL-terminated and have no fixed offsets.
  std::size_t names = 58 + 34;
  EXPECT_EQ(pkt.substr(names, 30), std::string("Bob Reader\0Ann Sender\0Greetings\0", 30));
  // A stored message has a fixed header of 190 bytes, and the rest is its text.
  std::string text = msg.substr(190);
  // The three strings take 11 + 11 + 10 = 32 bytes with their NULs, so the text starts there. It
  // is carried over byte for byte, and nothing but the closing pair may follow it.
  EXPECT_EQ(pkt.substr(names + 32), text + std::string(2, '\0'));

  // A second run appends over the closing pair.
  packed = Run({"NETWORKID=2", "pack", "-q", "out/0000FA01.PKT", second});
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string grown = ReadFile(Main("out/0000FA01.PKT"));
  // The last two bytes are left out of the comparison because the closing pair is where the
  // appended message begins; everything before it must be untouched.
  EXPECT_EQ(grown.substr(0, pkt.size() - 2), pkt.substr(0, pkt.size() - 2));
  // Three NULs: one ends the text of the last message, and two are the new closing pair.
  EXPECT_EQ(grown.substr(grown.size() - 3), std::string(3, '\0'));

  Result imported = Run({"NETWORKID=2", "-q", "import", second, "host.dat"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  std::string host = ReadFile(Main("host.dat"));
  ASSERT_GE(host.size(), fido::host_format::kRecordLength);
  namespace hm = fido::host_format;
  EXPECT_EQ(host.substr(hm::kFromUserOffset, hm::kFromUserWidth),
            Padded("Ann Sender", hm::kFromUserWidth));
  EXPECT_EQ(host.substr(hm::kToUserOffset, hm::kToUserWidth), Padded("All", hm::kToUserWidth));
  EXPECT_EQ(host.substr(hm::kSubjectOffset, hm::kSubjectWidth),
            Padded("Greetings", hm::kSubjectWidth));
  // The area line FIDO_CHAT has become the host's base name again, padded with a blank to its
  // eight characters.
  EXPECT_EQ(host.substr(hm::kBaseNameOffset, hm::kBaseNameWidth), "GENERAL ");
  EXPECT_EQ(host.substr(hm::kReadCountOffset, 2), std::string(2, '\0'));
  // The file holds a single message, so the length in its header must equal all that follows the
  // record. Export refuses a file in which the two disagree.
  EXPECT_EQ(fido::HostMessageHeader::FromRecord(host).TextLength(),
            static_cast<std::int32_t>(host.size() - fido::host_format::kRecordLength));
  // The bare CR of the stored text is CR LF again, which makes 9 + 2 = 11 bytes.
  EXPECT_EQ(host.substr(fido::host_format::kRecordLength, 11), "Echo text\r\n");
  // Control lines start with the byte 0x01 and must not reach the host's readers. SEEN-BY lines
  // have no such byte, so they need the check of their own below.
  EXPECT_EQ(host.find('\x01'), std::string::npos);
  EXPECT_EQ(host.find("SEEN-BY"), std::string::npos);
}

TEST_F(KovaFidoTest, PhoneRouteAndAddress) {
  Result phone = Run({"-q", "NETWORKID=2", "phone", "2:250/1"});
  EXPECT_EQ(phone.status, 0) << phone.err;
  EXPECT_EQ(phone.out, "49-40-123456\n");
  // Once the number has been looked up, the network's file holds it as a dial line, directly
  // before the route lines and with CR LF between them.
  EXPECT_NE(ReadFile(Main("NET/net.2")).find("dial=2:250/1 49-40-123456 H E\r\nroute="),
            std::string::npos);
  EXPECT_EQ(Run({"-q", "NETWORKID=2", "phone", "2:250/9"}).out, "Missing\n");

  EXPECT_EQ(Run({"-q", "NETWORKID=2", "route", "2:5/5"}).out, "1 2:250/1\n");
  EXPECT_EQ(Run({"-q", "NETWORKID=2", "route", "1:5/5"}).out, "no route matches 1:5/5\n");
  // Address only takes its argument apart, so unlike phone and route it runs without NETWORKID.
  Result address = Run({"address", "1:23/45.6"});
  EXPECT_EQ(address.out, "zone=1\nnet=23\nnode=45\npoint=6\nnormalized=1:23/45.6\n");
  EXPECT_EQ(address.status, 0);
}

// A lookup that finds nothing prints its answer and exits 4, so that a script can test it.
TEST_F(KovaFidoTest, LookupsThatFindNothingHaveAStatusOfTheirOwn) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"phone", "2:250/1"}, 0, "49-40-123456\n"},
      {{"phone", "2:250/9"}, 4, "Missing\n"},
      {{"phone", "7:1/1"}, 4, "Missing\n"},
      {{"route", "2:5/5"}, 0, "1 2:250/1\n"},
      {{"route", "1:5/5"}, 4, "no route matches 1:5/5\n"},
  };
  for (const Case& c : cases) {
    // The table rows hold just the command and its address; what all runs share is put in front
    // here. That is also why c.arguments[1] is the address in the failure messages.
    std::vector<std::string> arguments = {"-q", "NETWORKID=2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Result result = Run(arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments[1] << "\n" << result.err;
    EXPECT_EQ(result.out, c.out) << c.arguments[1];
  }
}

TEST_F(KovaFidoTest, AnArgumentThatIsNoAddressIsAUsageErrorNamingIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string word;
  };
  // Each row breaks the form in another way: no separators, no node, a point that is not a number,
  // no zone, zone 0, and a domain behind the address. The last one shows that an option's value is
  // checked like an operand.
  const Case cases[] = {
      {{"address", "foo"}, "foo"},
      {{"address", "2:250"}, "2:250"},
      {{"address", "2:250/1.x"}, "2:250/1.x"},
      {{"NETWORKID=2", "phone", "250/1"}, "250/1"},
      {{"NETWORKID=2", "route", "0:1/1"}, "0:1/1"},
      {{"NETWORKID=2", "pack", "a.pkt", "1.msg", "--to", "2:250/1@fidonet"}, "2:250/1@fidonet"},
  };
  for (const Case& c : cases) {
    Result result = Run(c.arguments);
    // In the pack row 1.msg does not exist either. Status 64 instead of 2 shows that the command
    // line is judged before a message file is missed.
    EXPECT_EQ(result.status, 64) << c.word << "\n" << result.err;
    EXPECT_NE(result.err.find(c.word + " is not an address ZONE:NET/NODE[.POINT]"),
              std::string::npos)
        << c.word << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.word;
  }
  EXPECT_FALSE(std::filesystem::exists(Main("a.pkt")));
}

// A host message file holds messages one after another: all are exported, or none when one
// does not fit the file.
TEST_F(KovaFidoTest, ExportTakesEveryMessageOfAFileOrNone) {
  std::string three = HostMessage("EMAIL", "Bob", "one\r\n") +
                      HostMessage("EMAIL", "Cy", "two\r\n") +
                      HostMessage("GENERAL", "All", "three\r\n", "");
  WriteFile(Main("three.bin"), three);
  // Three bytes short, the third message's text no longer has the length its header gives, so the
  // fault is reported at the start of that message.
  WriteFile(Main("cut.bin"), three.substr(0, three.size() - 3));
  // The three messages are whole here, and the four bytes behind them are too few for another
  // header; the fault is at the end of the good part.
  WriteFile(Main("tail.bin"), three + "junk");
  // The first two texts, "one" and "two" with CR LF, are 5 bytes each, which is the 10. With
  // records of 582 bytes the third message starts at 2 * 582 + 10 = 1174, and all three end at
  // 1763.
  const std::size_t third = 2 * fido::host_format::kRecordLength + 10, end = three.size();
  const std::pair<const char*, std::size_t> broken_files[] = {{"cut.bin", third},
                                                              {"tail.bin", end}};
  for (const auto& [broken, offset] : broken_files) {
    // The whole file is named before the broken one, so an export that wrote its messages while
    // still checking later files would leave 1.MSG behind and fail below.
    Result refused = Run({"-q", "NETWORKID=2", "export", "three.bin", broken});
    EXPECT_EQ(refused.status, 2) << broken;
    EXPECT_NE(refused.err.find(Main(broken).string() + ": "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("at offset " + std::to_string(offset)), std::string::npos)
        << refused.err;
    EXPECT_FALSE(std::filesystem::exists(Main("FIDO/OUT/1.MSG"))) << broken;
  }
  Result exported = Run({"-q", "NETWORKID=2", "export", "three.bin"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  std::string out;
  // Numbering still starts at 1, so the two refused runs have used up no numbers.
  for (int n = 1; n <= 3; ++n)
    out += Main("FIDO/OUT/" + std::to_string(n) + ".MSG").string() + "\n";
  EXPECT_EQ(exported.out, out);
  EXPECT_NE(ReadFile(Main("FIDO/OUT/2.MSG")).find("two\r"), std::string::npos);
  EXPECT_NE(ReadFile(Main("FIDO/OUT/3.MSG")).find("AREA:FIDO_CHAT\r"), std::string::npos);
  EXPECT_NE(ReadFile(Main("FIDO/OUT/3.MSG")).find("three\r"), std::string::npos);
}

TEST_F(KovaFidoTest, StatusLinesGoToStandardErrorAndTheTraceIsRemoved) {
  // This run goes without -q: the status lines have to appear, but on the error stream, so that a
  // script capturing the output gets the bare answer.
  Result route = Run({"NETWORKID=2", "route", "2:5/5"});
  EXPECT_EQ(route.out, "1 2:250/1\n");
  EXPECT_NE(route.err.find("Loading Fido Configuration"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(board.main())) {
    EXPECT_NE(entry.path().extension(), ".LOG") << entry.path();
  }
}

TEST_F(KovaFidoTest, ErrorsAndTheirExitStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  WriteFile(Main("short.bin"), "too short");
  // The record's 582 bytes and a text of 10 would make 592. Cut to 590, the file leaves 8 bytes
  // for a text that its header says is 10 long, the two numbers the message must name.
  WriteFile(Main("long.bin"), HostMessage("EMAIL", "Bob", "0123456789").substr(0, 590));
  // An otherwise empty header is enough: the attribute word alone makes this a message with a file
  // attached, which pack refuses as a usage error when no --attach-list is given.
  std::string attach(fido::stored_format::kHeaderLength, '\0');
  toolkit::WriteInt16(attach, fido::stored_format::kAttributeOffset,
                      fido::kAttributeFileAttached | fido::kAttributePrivate);
  WriteFile(Main("attach.msg"), attach);
  // 60 bytes would be enough for the 58-byte header and a closing pair, so the file is refused for
  // what it contains and not for its length.
  WriteFile(Main("notpkt.pkt"), std::string(60, 'x'));
  WriteFile(Main("echo.msg"), std::string(190, '\0') + "AREA:UNKNOWN\rtext\r");
  // The rows go from usage errors (64) through fatal configuration errors (1) to file errors (2).
  // Networks 1 and 7 look alike but differ: the first exists and is not a Fido network, the second
  // does not exist.
  const Case cases[] = {
      {{}, 64, "kova-fido: no command given"},
      {{"NETWORKID=2", "send"}, 64, "kova-fido: unknown command send"},
      {{"NETWORKID=2", "route", "--fast", "1:1/1"}, 64, "kova-fido: unknown option --fast"},
      {{"NETWORKID=2", "route"}, 64, "kova-fido: wrong number of arguments for route"},
      {{"route", "1:1/1"}, 64, "kova-fido: route needs NETWORKID=<n>"},
      {{"NETWORKID=2", "pack", "a.pkt", "b.msg", "--password", "123456789"},
       64,
       "kova-fido: a packet password has at most 8 characters"},
      {{"NETWORKID=2", "pack", "a.pkt", "attach.msg"}, 64, "sends a file along"},
      {{"NETWORKID=1", "route", "1:1/1"},
       1,
       "Fatal Error - NETWORKID does not specify a Fido network\n"},
      {{"NETWORKID=7", "route", "1:1/1"},
       1,
       "Fatal Error - NETWORKID does not specify a valid network\n"},
      {{"NETWORKID=2", "export", "missing.bin"}, 2, "missing.bin: no such file"},
      {{"NETWORKID=2", "export", "short.bin"},
       2,
       "short.bin: 9 bytes, too short to hold a host message header of 582 bytes"},
      {{"NETWORKID=2", "export", "long.bin"},
       2,
       "the header's text length 10 does not fit the 8 bytes"},
      {{"NETWORKID=2", "pack", "notpkt.pkt", "echo.msg"}, 2, "notpkt.pkt: not a type-2 packet"},
      {{"NETWORKID=2", "import", "echo.msg", "host.dat"},
       2,
       "area UNKNOWN is not an area of network 2"},
  };
  for (const auto& c : cases) {
    Result result = Run(c.arguments);
    std::string line = testing::PrintToString(c.arguments);
    EXPECT_EQ(result.status, c.status) << line << "\n" << result.err;
    // These runs are made without -q, so status lines may surround the message; it is searched
    // for, not compared with the whole stream.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << line << "\n" << result.err;
    EXPECT_EQ(result.out, "") << line;
  }
  // A refused command must not leave traces: no input created by opening it, no half-written host
  // file and no message in netdir.
  EXPECT_FALSE(std::filesystem::exists(Main("missing.bin")));
  EXPECT_FALSE(std::filesystem::exists(Main("host.dat")));
  EXPECT_FALSE(std::filesystem::exists(Main("FIDO/OUT/1.MSG")));
}

TEST_F(KovaFidoTest, HelpForTheCommandAndEachSubCommand) {
  Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: kova-fido"), std::string::npos);
  for (std::string command : {"export", "pack", "import", "unpack", "phone", "route", "address"}) {
    Result sub = Run({command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    // Both forms are allowed because a command such as address needs no network, and its usage
    // line then has no NETWORKID.
    EXPECT_EQ(sub.out.find("Usage: kova-fido NETWORKID=<n> " + command) == 0 ||
                  sub.out.find("Usage: kova-fido " + command) == 0,
              true)
        << sub.out;
    std::size_t start = 0;
    while (start < sub.out.size()) {
      std::size_t end = sub.out.find('\n', start);
      // 79 characters without the newline keep a line from wrapping on a terminal of 80 columns.
      EXPECT_LE(end - start, 79u) << command;
      start = end + 1;
    }
  }
}

// A stored message from Ann to Bob at 2:250/1 with an INTL line, as the board's netdir holds
// them.
std::string StoredMessage(const std::string& text, int attribute = fido::kAttributePrivate,
                          const std::string& subject = "Greetings") {
  fido::StoredMessageHeader h;
  h.FromUser = "Ann Sender";
  h.ToUser = "Bob Reader";
  h.Subject = subject;
  // 19 characters and the NUL fill the date's 20 bytes exactly.
  h.DateTime = std::string("04 Feb 93  13:05:09") + '\0';
  // Callers join attribute flags with |, which gives an int, while the header field has 16 bits.
  h.Attribute = static_cast<std::int16_t>(attribute);
  // INTL names the destination first and the sender second. The closing NUL is part of the stored
  // text, and pack carries it into the packet as the end of the message.
  return h.ToRecord() + "\x01INTL 2:250/1 2:250/101\r" + text + "\r" + std::string(1, '\0');
}

TEST_F(KovaFidoTest, PackRefusesABrokenPacketNamingTheByteAndLeavesIt) {
  WriteFile(Main("1.msg"), StoredMessage("one"));
  WriteFile(Main("2.msg"), StoredMessage("two"));
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "pack", "good.pkt", "1.msg"}).status, 0);
  const std::string good = ReadFile(Main("good.pkt"));
  // The first message's packed header is at 58, the second message would come at the end.
  std::string wrong_type = good.substr(0, good.size() - 2) + Word(101) + std::string(40, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t offset;
  };
  // A fault is reported at the start of the message it is in: 80 bytes end 22 bytes into the first
  // message, yet the offset is 58. The other two rows share an offset for different reasons: one
  // has a wrong type where the closing pair stood, the other has nothing there at all.
  const Case cases[] = {
      {"cut inside a message", good.substr(0, 80), 58},
      {"a message of type 101", wrong_type, good.size() - 2},
      {"no closing pair", good.substr(0, good.size() - 2), good.size() - 2},
  };
  for (const Case& c : cases) {
    WriteFile(Main("broken.pkt"), c.bytes);
    Result result = Run({"-q", "NETWORKID=2", "pack", "broken.pkt", "2.msg"});
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_NE(result.err.find(Main("broken.pkt").string() + ": not a type-2 packet (byte " +
                              std::to_string(c.offset) + ":"),
              std::string::npos)
        << c.what << ": " << result.err;
    EXPECT_EQ(ReadFile(Main("broken.pkt")), c.bytes) << c.what;
  }
}

// Killed at any moment, pack leaves the packet as it was or with every message, and the next
// pack appends to it.
TEST_F(KovaFidoTest, APackKilledAtAnyMomentLeavesAWholePacket) {
  std::vector<std::string> arguments = {"-q", "NETWORKID=2", "pack", "out.pkt"};
  constexpr int kMessages = 400;
  for (int i = 1; i <= kMessages; ++i) {
    std::string name = "m/" + std::to_string(i) + ".msg";
    std::filesystem::create_directories(Main("m"));
    WriteFile(Main(name), StoredMessage("message " + std::to_string(i) + std::string(200, '.')));
    arguments.push_back(name);
  }
  WriteFile(Main("seed.msg"), StoredMessage("seed"));
  // The seed gives the packet a first message, so each later run appends to an existing file and
  // there is something to lose.
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "pack", "out.pkt", "seed.msg"}).status, 0);
  const std::string seeded = ReadFile(Main("out.pkt"));
  // How long a whole run takes here, so that the kills fall all through it.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Run(arguments).status, 0);
  auto whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The fixed seed repeats the same sequence of fractions in every test run; their length in
  // seconds follows the speed measured above.
  std::mt19937 random(20261224);
  std::uniform_real_distribution<double> moment(0.0, whole);
  // The timed run was a real one and has already added its messages to the seed, so the count
  // starts at 401.
  int expected = 1 + kMessages;
  for (int round = 0; round < 12; ++round) {
    std::string before = ReadFile(Main("out.pkt"));
    char delay[32];
    // A moment that rounds to 0.000 switches timeout's limit off and the run completes. The checks
    // below accept that, as they do a kill that comes too late.
    std::snprintf(delay, sizeof delay, "%.3f", moment(random));
    // --foreground: timeout kills only the program and waits for it; killing its whole
    // group would kill timeout too, which then could not wait.
    std::string command = "cd " + Quoted(board.main().string()) + " && env " + environment +
                          " timeout --foreground --signal=KILL " + delay + " " + kBinary;
    for (const auto& argument : arguments) command += " " + Quoted(argument);
    command += " >/dev/null 2>&1";
    // The exit status is not looked at, because both a killed and a finished run are allowed; the
    // packet itself tells which one it was.
    std::system(command.c_str());
    int count = MessagesIn(Main("out.pkt"));
    // A changed packet must have grown by all 400 messages. From 401, a kill before the new packet
    // is in place leaves 401, and a finished run gives 801; a count between them means a torn
    // packet.
    if (ReadFile(Main("out.pkt")) != before) {
      ASSERT_EQ(count, expected + kMessages) << "killed after " << delay << " s";
      expected += kMessages;
    }
    // The next pack has to cope with whatever the killed one left behind, without help, and adds
    // exactly one message.
    Result next = Run({"-q", "NETWORKID=2", "pack", "out.pkt", "seed.msg"});
    ASSERT_EQ(next.status, 0) << "after a kill at " << delay << " s: " << next.err;
    expected += 1;
    ASSERT_EQ(MessagesIn(Main("out.pkt")), expected);
  }
  // After all rounds the packet still begins with the seed message; its old closing pair is left
  // out, as messages now stand there.
  EXPECT_EQ(ReadFile(Main("out.pkt")).substr(0, seeded.size() - 2),
            seeded.substr(0, seeded.size() - 2));
  EXPECT_FALSE(std::filesystem::exists(Main("out.pkt.tmp")));
}

// A disk that fills while pack writes: the packet and the attach list stay as they were and
// no copy is left; with room again the same pack packs every message once. The small disk is
// a tmpfs mounted in a mount namespace of the test's own (unshare), gone when it ends.
TEST_F(KovaFidoTest, APackOntoAFullDiskLeavesPacketAndAttachListAsTheyWere) {
  std::filesystem::create_directories(Main("m"));
  std::string names;
  // 40 texts of 1000 bytes need more than 40000 bytes. The disk has 65536, of which the filler
  // takes 40000, so the copy cannot fit beside it; with the filler gone there is room for the old
  // packet and the new one.
  constexpr int kMessages = 40;
  int attach = fido::kAttributePrivate | fido::kAttributeFileAttached;
  for (int i = 1; i <= kMessages; ++i) {
    std::string name = Main("m/" + std::to_string(i) + ".msg").string();
    // Every message has the path as its subject, but the last alone has the file-attached flag, so
    // exactly one line may reach the attach list. For the others the path is an ordinary subject.
    WriteFile(name, StoredMessage(std::string(1000, 'a' + char(i % 26)),
                                  i == kMessages ? attach : 1, "C:\\KOVA\\FIDO\\OUT\\SEG.ZIP"));
    names += " " + Quoted(name);
  }
  WriteFile(Main("seed.msg"), StoredMessage("seed"));
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "pack", "seed.pkt", "seed.msg"}).status, 0);
  const std::string seed = ReadFile(Main("seed.pkt"));
  // The mount is visible only inside the namespace and vanishes with it, so the script copies all
  // that the checks need into the result folder, which lies outside the small disk.
  const std::filesystem::path disk = temp.path() / "disk", result = temp.path() / "result";
  std::filesystem::create_directories(disk);
  std::filesystem::create_directories(result);
  auto q = [](const std::filesystem::path& path) { return Quoted(path.string()); };
  // The same command runs twice and differs only in the file that takes its errors. The
  // parentheses make it a subshell, so its cd does not move the script.
  auto pack = [&](const char* errors) {
    return "(cd " + q(board.main()) + " && env " + environment + " " + kBinary +
           " -q NETWORKID=2 pack " + q(disk / "out.pkt") + names + " --attach-list " +
           q(disk / "attach.lst") + " >/dev/null 2>" + q(result / errors) + ")";
  };
  // The filler leaves too little room for the copy; without it the same pack fits.
  std::string script =
      "set -e; mount -t tmpfs -o size=64k tmpfs " + q(disk) + "; cp " + q(Main("seed.pkt")) + " " +
      q(disk / "out.pkt") + "; printf 'C:\\\\OLD\\r\\n' > " + q(disk / "attach.lst") +
      "; head -c 40000 /dev/zero > " + q(disk / "filler") + "; status=0; " + pack("err") +
      " || status=$?; echo $status > " + q(result / "status") + "; cp " + q(disk / "out.pkt") +
      " " + q(disk / "attach.lst") + " " + q(result) + "; ls " + q(disk) + " > " +
      q(result / "listing") + "; rm " + q(disk / "filler") + "; status=0; " + pack("err2") +
      " || status=$?; echo $status > " + q(result / "status2") + "; cp " + q(disk / "out.pkt") +
      " " + q(result / "out2.pkt") + "; cp " + q(disk / "attach.lst") + " " +
      q(result / "attach2.lst");
  // Mounting needs root. An ordinary user is mapped to root in a user namespace of its own, which
  // is enough for a tmpfs.
  std::string unshare = ::geteuid() == 0 ? "unshare --mount" : "unshare --map-root-user --mount";
  // This is the status of the script, not of pack: a failed mount or copy ends it through set -e,
  // while the two pack statuses are caught and written to files.
  ASSERT_EQ(std::system((unshare + " sh -c " + Quoted(script)).c_str()), 0)
      << "a mount namespace with a tmpfs is needed";
  EXPECT_EQ(ReadFile(result / "status"), "2\n") << ReadFile(result / "err");
  EXPECT_NE(ReadFile(result / "err").find("No space left on device"), std::string::npos)
      << ReadFile(result / "err");
  EXPECT_EQ(ReadFile(result / "out.pkt"), seed);
  EXPECT_EQ(ReadFile(result / "attach.lst"), "C:\\OLD\r\n");
  // The listing would show a temporary copy left behind by the failed pack.
  EXPECT_EQ(ReadFile(result / "listing"), "attach.lst\nfiller\nout.pkt\n");
  EXPECT_EQ(ReadFile(result / "status2"), "0\n") << ReadFile(result / "err2");
  EXPECT_EQ(MessagesIn(result / "out2.pkt"), 1 + kMessages);
  // The old line is kept and the new one is there once: the failed run had not added it ahead of
  // its packet.
  EXPECT_EQ(ReadFile(result / "attach2.lst"), "C:\\OLD\r\nC:\\KOVA\\FIDO\\OUT\\SEG.ZIP\r\n");
}

TEST_F(KovaFidoTest, PackAttachesFilesOnlyFromTheAllowedFolders) {
  int attach = fido::kAttributePrivate | fido::kAttributeFileAttached;
  WriteFile(Main("inside.msg"), StoredMessage("file", attach, "C:\\KOVA\\FIDO\\OUT\\SEG.ZIP"));
  WriteFile(Main("outside.msg"), StoredMessage("file", attach, "/etc/passwd"));
  // The allowed message comes first, yet neither the packet nor the list may appear: one refused
  // attachment refuses the whole run. The run below, without that message, succeeds.
  Result refused = Run({"-q", "NETWORKID=2", "pack", "a.pkt", "inside.msg", "outside.msg",
                        "--attach-list", "attach.lst"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(Main("outside.msg").string() + ": attaches /etc/passwd"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(Main("a.pkt")));
  EXPECT_FALSE(std::filesystem::exists(Main("attach.lst")));
  Result packed =
      Run({"-q", "NETWORKID=2", "pack", "a.pkt", "inside.msg", "--attach-list", "attach.lst"});
  EXPECT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(ReadFile(Main("attach.lst")), "C:\\KOVA\\FIDO\\OUT\\SEG.ZIP\r\n");
}

// A FIFO where a file should be is refused at once instead of waiting for a writer.
TEST_F(KovaFidoTest, AFifoWhereAFileShouldBeIsRefusedNotWaitedFor) {
  WriteFile(Main("echo.msg"), StoredMessage("text"));
  ASSERT_EQ(::mkfifo(Main("pipe").string().c_str(), 0600), 0);
  // The pipe takes each role in turn: export's input, import's input and output, and pack's packet
  // and message. Opening a FIFO normally blocks until the other end is opened, which nobody does
  // here.
  const std::vector<std::string> cases[] = {
      {"-q", "NETWORKID=2", "export", "pipe"},
      {"-q", "NETWORKID=2", "import", "pipe", "host.dat"},
      {"-q", "NETWORKID=2", "import", "echo.msg", "pipe"},
      {"-q", "NETWORKID=2", "pack", "pipe", "echo.msg"},
      {"-q", "NETWORKID=2", "pack", "a.pkt", "pipe"},
  };
  for (const auto& arguments : cases) {
    Result result = Run(arguments);
    EXPECT_EQ(result.status, 2) << arguments[2] << " " << arguments[3] << "\n" << result.err;
    EXPECT_NE(result.err.find("pipe"), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Main("a.pkt")));
  EXPECT_FALSE(std::filesystem::exists(Main("host.dat")));
}

// A real tosser reads the packet: every message read, none bad, the packet consumed. make test
// installs crashmail (tests/packages.txt), so a missing one is a failure, not a skip.
TEST_F(KovaFidoTest, CrashmailTossesOurPacket) {
  ASSERT_TRUE(std::filesystem::exists("/usr/bin/crashmail"))
      << "crashmail is not installed; make test installs it from tests/packages.txt";
  WriteFile(Main("mail1.bin"), HostMessage("EMAIL", "Bob Reader", "Hi Bob,\r\nall well.\r\n"));
  // 3000 characters without a line end check that a long line comes through pack and the tosser
  // unbroken.
  WriteFile(Main("mail2.bin"), HostMessage("EMAIL", "Cy Other", std::string(3000, 'w') + "\r\n"));
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "export", "mail1.bin", "mail2.bin"}).status, 0);
  // The packet is written straight into the tosser's inbound folder, under a name of eight
  // hexadecimal digits.
  std::filesystem::path tosser = TosserFolder();
  Result packed = Run({"-q", "NETWORKID=2", "pack", (tosser / "inb" / "0000fa01.pkt").string(),
                       Main("FIDO/OUT/1.MSG").string(), Main("FIDO/OUT/2.MSG").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string log = TossWithCrashmail(tosser);
  EXPECT_NE(log.find("Read messages:      2"), std::string::npos) << log;
  EXPECT_NE(log.find("Bad messages:      0"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(tosser / "inb" / "0000fa01.pkt"));
  // The log's figures alone would not show damaged text, so both texts are looked for in the
  // netmail that was written, the first with the bare CRs export gave it.
  int tossed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tosser / "netmail")) {
    std::string bytes = ReadFile(entry.path());
    if (bytes.find("Hi Bob,\rall well.\r") != std::string::npos) ++tossed;
    if (bytes.find(std::string(3000, 'w')) != std::string::npos) ++tossed;
  }
  EXPECT_EQ(tossed, 2);
}

// Names and a subject that fill their fields are cut so that, with their NUL, they fit the
// widths tossers allow: crashmail renames the whole packet to .bad otherwise.
TEST_F(KovaFidoTest, CrashmailTossesMessagesWithFullNameFields) {
  // 40 characters are more than the 36 bytes, NUL included, that FTS-0001 allows a name. The
  // subject's 64 need 65 of the 72 bytes allowed there.
  std::string to(40, 'T'), text = "Long names\r\n";
  fido::HostMessageHeader header =
      fido::HostMessageHeader::FromRecord(HostMessage("EMAIL", to, ""));
  header.SetFromUser(std::string(40, 'F'));
  header.SetSubject(std::string(64, 'S'));
  // The record was built for an empty text. Without the new length, 12, export would refuse the
  // file because header and text disagree.
  header.SetTextLength(static_cast<std::int32_t>(text.size()));
  std::string host = header.record + text;
  WriteFile(Main("long.bin"), host);
  ASSERT_EQ(Run({"-q", "NETWORKID=2", "export", "long.bin"}).status, 0);
  std::filesystem::path tosser = TosserFolder();
  Result packed = Run({"-q", "NETWORKID=2", "pack", (tosser / "inb" / "0000fa01.pkt").string(),
                       Main("FIDO/OUT/1.MSG").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::string log = TossWithCrashmail(tosser);
  EXPECT_NE(log.find("Read messages:      1"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n!"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(tosser / "inb" / "0000fa01.bad"));
}

}  // namespace
}  // namespace apps
