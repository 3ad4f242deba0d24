/*
 * Runs UnpackInbound against a board whose folders, clock and file system the tests control, and
 * compares the stored messages, the report and the names left in the folders with what was
 * expected. Packets are built in memory by Packet, written into the inbound and unpacked, and each
 * stored file is then matched byte for byte against Stored. Several tests first leave a journal, a
 * busy flag or a symbolic link in place, or make the file system refuse an operation, to show how
 * a run resumes, waits or stops. Every fixture test starts with its own board, but cases looped
 * inside one test share it and must put back what the previous pass changed.
 */
#include "fido/unpack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "fido/fido_test_board.h"
#include "fido/outbound.h"
#include "fido/own_files.h"
#include "fido/packet.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using namespace packet_format;
using test_board::FidoBoard;
using test_board::Message;
using test_board::Packed;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Joins a packet header, the packed messages in the order given and the closing pair. The header
// says zone 2 on both sides while the board's own address is in zone 3, so a stored zone shows
// whether it came from the packet or from the system.
std::string Packet(const std::vector<std::string>& messages) {
  PacketHeader p;
  p.OrigZone = 2, p.OrigNet = 250, p.OrigNode = 2;
  p.DestZone = 2, p.DestNet = 250, p.DestNode = 101;
  p.Created = {2026, 12, 24, 6, 0, 0};
  std::string bytes = p.ToRecord();
  for (const std::string& m : messages) bytes += m;
  return bytes + std::string(kClosingPair);
}

// The stored message a packed one becomes: its header with the given zones and points, the
// text unchanged and a NUL.
std::string Stored(StoredMessageHeader h, std::string_view text, int orig_zone, int dest_zone,
                   int orig_point = 0, int dest_point = 0) {
  // The zones and points are set on the copy of the header passed in, so the same header can build
  // both the packed message and the expected stored one. Points left at their default 0 are for
  // messages with no FMPT or TOPT line.
  h.OrigZone = static_cast<std::int16_t>(orig_zone);
  h.DestZone = static_cast<std::int16_t>(dest_zone);
  h.OrigPoint = static_cast<std::int16_t>(orig_point);
  h.DestPoint = static_cast<std::int16_t>(dest_point);
  return h.ToRecord() + std::string(text) + '\0';
}

// Gives each test a board in zone 3, a netdir that the host sees as OUT under the board's main
// folder, and an INBOUND folder beside it.
class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.gateway().Settings.systemid = "3:250/101";
    board.gateway().Settings.netdir = "C:\\KOVA\\OUT";
    std::filesystem::create_directories(inbound);
  }

  // For runs that must not be refused. A refusal fails the test with its reason but does not end
  // it: the empty report handed back keeps the checks that follow from reading an optional without
  // a value.
  UnpackReport Unpack() {
    std::string refusal;
    std::optional<UnpackReport> report = UnpackInbound(board.gateway(), inbound, refusal);
    EXPECT_TRUE(report) << refusal;
    return report.value_or(UnpackReport{});
  }

  std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no set order, so the names are sorted to compare
    // with a fixed list. The sort is by byte, which puts upper case before lower case.
    std::sort(names.begin(), names.end());
    return names;
  }

  FidoBoard board;
  // Initialized from board, so it has to stay declared after it: members are constructed in the
  // order of their declaration.
  std::filesystem::path inbound = board.Main() / "INBOUND";
};

TEST(InboundPacketName, EightHexDigitsAndPktInAnyCase) {
  for (std::string_view name : {"8af6fc7f.pkt", "0000FA01.PKT", "abcdef12.Pkt"}) {
    EXPECT_TRUE(IsInboundPacketName(name)) << name;
  }
  // Each name misses the pattern in one way or another: a digit past f, seven digits, nine digits,
  // a short or different extension, something after the extension, no dot, or no digits at all.
  for (std::string_view name : {"8af6fc7g.pkt", "8af6fc7.pkt", "8af6fc7ff.pkt", "8af6fc7f.pk",
                                "8af6fc7f.bad", "8af6fc7f.pkt.bad", "8af6fc7f_pkt", ".pkt"}) {
    EXPECT_FALSE(IsInboundPacketName(name)) << name;
  }
}

TEST_F(UnpackTest, EveryMessageBecomesAStoredMessageAndThePacketGoes) {
  // INTL names the destination first, so the stored message goes from zone 1 to zone 2 although
  // the packet header has 2 for both; FMPT 3 and TOPT 4 become its points. The literal is broken
  // before FMPT because F is a hexadecimal digit and would otherwise be read as part of the \x01
  // escape.
  std::string to_point =
      "\x01INTL 2:250/101 1:5/7\r\x01"
      "FMPT 3\r\x01TOPT 4\rTo a point.\r";
  // High bytes, a CR LF pair and a lone LF must all reach the stored message as they are: no
  // character set or line end conversion takes place.
  std::string plain = "No control lines,\rbut \x8e and \xff bytes\r\n and a stray LF.\r";
  std::string echo = "AREA:FIDO_CHAT\rin an area\r";
  std::string big(150000, 'b');
  StoredMessageHeader a = Message("Bob Reader", "Ann Sender", "Re: Greetings");
  StoredMessageHeader b = Message("Cy", "Ann Sender", "");
  StoredMessageHeader c = Message("Dee", "All", "chat");
  StoredMessageHeader d = Message("Eve", "Ann Sender", "big");
  WriteFile(inbound / "0000000A.PKT", Packet({Packed(a, to_point), Packed(b, plain)}));
  std::string zoneless = Packet({Packed(c, echo), Packed(d, big)});
  // The packet begins with its header, so these offsets fall in it and clear both of its zones.
  // With no INTL line in either message, only the system's own zone 3 is left to use.
  toolkit::WriteInt16(zoneless, kOrigZoneOffset, 0);
  toolkit::WriteInt16(zoneless, kDestZoneOffset, 0);
  WriteFile(inbound / "0000000b.pkt", zoneless);
  WriteFile(inbound / "notes.txt", "not a packet");
  // Number 1 is occupied by a file that is not empty, so the four messages get 2 to 5: first the
  // two of 0000000A.PKT, then the two of 0000000b.pkt.
  WriteFile(board.Out("1.MSG"), "taken");

  UnpackReport report = Unpack();
  EXPECT_TRUE(report.bad.empty());
  ASSERT_EQ(report.written.size(), 4u);
  EXPECT_EQ(report.written[0], board.Out("2.MSG"));
  EXPECT_EQ(report.written[3], board.Out("5.MSG"));
  EXPECT_EQ(ReadFile(board.Out("2.MSG")), Stored(a, to_point, 1, 2, 3, 4));
  EXPECT_EQ(ReadFile(board.Out("3.MSG")), Stored(b, plain, 2, 2));
  // A packet without zones is of the system's own zone.
  EXPECT_EQ(ReadFile(board.Out("4.MSG")), Stored(c, echo, 3, 3));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 150000 bytes.
  EXPECT_TRUE(ReadFile(board.Out("5.MSG")) == Stored(d, big, 3, 3));
  EXPECT_EQ(report.unpacked.size(), 2u);
  EXPECT_EQ(Names(inbound), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(Names(board.Main() / "OUT"),
            (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG"}));

  // A second run over the same folder finds nothing to do, and takes away a journal that a
  // run stopped after its packet's removal left behind.
  WriteFile(inbound / "0000000c.pkt.kova-unpack", "0 7\n");
  UnpackReport again = Unpack();
  EXPECT_TRUE(again.written.empty());
  EXPECT_EQ(Names(board.Main() / "OUT").size(), 5u);
  EXPECT_EQ(Names(inbound), std::vector<std::string>{"notes.txt"});
}

TEST_F(UnpackTest, ABrokenPacketIsSetAsideWholeAndTheOthersGoOn) {
  std::string good = Packet({Packed(Message("Bob", "Ann", "ok"), "fine\r")});
  // The five bytes cut off are the closing pair, the text's NUL and the last two bytes of its
  // text, which leaves "fin" with no end.
  std::string cut = good.substr(0, good.size() - 5);
  WriteFile(inbound / "00000001.pkt", cut);
  WriteFile(inbound / "00000002.pkt", good);
  WriteFile(inbound / "00000003.pkt", "short");
  WriteFile(inbound / "00000003.bad", "an earlier one");
  UnpackReport report = Unpack();
  ASSERT_EQ(report.bad.size(), 2u);
  // The fault is placed where the text begins, not where the bytes run out: 58 for the packet
  // header, 34 for the fixed part of the packed message, then "Bob", "Ann" and "ok" with a NUL
  // each, which makes byte 103.
  EXPECT_EQ(report.bad[0], (inbound / "00000001.pkt").string() +
                               ": message text without its closing NUL at byte " +
                               std::to_string(58 + 34 + 4 + 4 + 3) + "; renamed to 00000001.bad");
  EXPECT_EQ(report.bad[1], (inbound / "00000003.pkt").string() +
                               ": too short for the 58-byte packet header at byte 0; renamed to "
                               "00000003.bad.1");
  EXPECT_EQ(ReadFile(inbound / "00000001.bad"), cut);
  EXPECT_EQ(ReadFile(inbound / "00000003.bad"), "an earlier one");
  EXPECT_EQ(ReadFile(inbound / "00000003.bad.1"), "short");
  ASSERT_EQ(report.written.size(), 1u);
  // The good packet gets number 1 although a broken one came before it by name: a packet set aside
  // uses up no message number.
  EXPECT_EQ(report.written[0], board.Out("1.MSG"));
  EXPECT_EQ(Names(inbound),
            (std::vector<std::string>{"00000001.bad", "00000003.bad", "00000003.bad.1"}));
}

// A run that stopped half-way left its journal: the messages it noted are not written again.
TEST_F(UnpackTest, ARunThatStoppedGoesOnWithoutWritingAnyMessageTwice) {
  StoredMessageHeader a = Message("A", "Ann", "one"), b = Message("B", "Ann", "two"),
                      c = Message("C", "Ann", "three");
  WriteFile(inbound / "0000000c.pkt",
            Packet({Packed(a, "1\r"), Packed(b, "2\r"), Packed(c, "3\r")}));
  // The state a stopped run leaves and what the next run must make of it. A journal line holds the
  // message's index in the packet, from 0, and the number noted for it, so "1 2" gives the second
  // message number 2.
  struct Case {
    std::string name, journal;
    std::vector<std::string> before;  // stored messages left by the stopped run
    // Names in the report, which also lists the messages the stopped run had already stored, not
    // just those written now.
    std::vector<std::string> expected_written;
    // Counts every file in netdir, so a message stored twice or a temporary file left behind shows
    // up, as does the file of another program.
    std::size_t messages_after;
  };
  // In the case of the half line, the lone "2" has no number and counts for nothing, so the third
  // message is numbered afresh and gets 3. Where another program took 2.MSG, its content is not
  // the second message's: that file stays, the second message moves to 3 and the third to 4, which
  // makes four files.
  const Case cases[] = {
      {"stopped before the first rename", "0 1\n", {}, {"1.MSG", "2.MSG", "3.MSG"}, 3},
      {"stopped after the first rename",
       "0 1\n",
       {Stored(a, "1\r", 2, 2)},
       {"1.MSG", "2.MSG", "3.MSG"},
       3},
      {"stopped inside a journal line",
       "0 1\n1 2\n2",
       {Stored(a, "1\r", 2, 2), Stored(b, "2\r", 2, 2)},
       {"1.MSG", "2.MSG", "3.MSG"},
       3},
      {"killed with the journal's room after its lines left as NUL bytes",
       "0 1\n1 2\n" + std::string(4096, '\0'),
       {Stored(a, "1\r", 2, 2), Stored(b, "2\r", 2, 2)},
       {"1.MSG", "2.MSG", "3.MSG"},
       3},
      {"the number was taken by another program",
       "0 1\n1 2\n",
       {Stored(a, "1\r", 2, 2), "someone else's"},
       {"1.MSG", "3.MSG", "4.MSG"},
       4},
      // The disk lost a message noted before the last one: it is written again, under the
      // number its empty file left free.
      {"a power failure emptied a message noted before the last",
       "0 1\n1 2\n2 3\n",
       {Stored(a, "1\r", 2, 2), "", Stored(c, "3\r", 2, 2)},
       {"1.MSG", "2.MSG", "3.MSG"},
       3},
  };
  // Kept in memory because each successful run removes the packet, and every pass needs it back.
  std::string packet = ReadFile(inbound / "0000000c.pkt");
  // With files made without a name, and with the temporary file where the system has none.
  for (bool unnamed : {true, false}) {
    board.file_system().RefuseUnnamedFiles(!unnamed);
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name + (unnamed ? "" : ", through the temporary file"));
      std::filesystem::remove_all(board.Main() / "OUT");
      std::filesystem::create_directories(board.Main() / "OUT");
      // The gateway outlives the pass, so its message number is set back to 0; the expected names
      // count from 1 in every case.
      board.gateway().MessageNumber = 0;
      WriteFile(inbound / "0000000c.pkt", packet);
      WriteFile(inbound / "0000000c.pkt.kova-unpack", k.journal);
      // File i + 1 gets the content at index i, which agrees with the numbers in the journals
      // above.
      for (std::size_t i = 0; i < k.before.size(); ++i) {
        WriteFile(board.Out(std::to_string(i + 1) + ".MSG"), k.before[i]);
      }
      UnpackReport report = Unpack();
      std::vector<std::string> written;
      for (const auto& path : report.written) written.push_back(path.filename().string());
      EXPECT_EQ(written, k.expected_written);
      EXPECT_EQ(ReadFile(board.Out(k.expected_written[0])), Stored(a, "1\r", 2, 2));
      EXPECT_EQ(ReadFile(board.Out(k.expected_written[1])), Stored(b, "2\r", 2, 2));
      EXPECT_EQ(ReadFile(board.Out(k.expected_written[2])), Stored(c, "3\r", 2, 2));
      EXPECT_EQ(Names(board.Main() / "OUT").size(), k.messages_after);
      EXPECT_TRUE(Names(inbound).empty());
    }
  }
}

// The numbers come from one listing of netdir, yet each number tried leaves the trace entry
// of its test, as a test of the file would: the numbers taken, in any case of their names,
// are passed over, an empty message file is taken for free and deleted.
TEST_F(UnpackTest, NumbersFromTheListingTraceEveryNumberTried) {
  struct Case {
    std::string name;
    std::vector<std::string> before;  // files in netdir: "N.MSG" with bytes, "N.msg", "N.MSG="
    // Numbers tested over the whole run, for both messages together and in order, including those
    // found taken.
    std::vector<int> tried;
    std::vector<std::string> written;
  };
  // With 1.MSG taken and 2.MSG empty, the first message tries 1 and then settles on 2, and the
  // second gets 3, so three numbers are tried for two messages. In the last case 01.MSG does not
  // occupy number 1, since the name of that number has no leading zero.
  const Case cases[] = {
      {"an empty netdir", {}, {1, 2}, {"1.MSG", "2.MSG"}},
      {"numbers taken in both cases",
       {"1.MSG", "2.msg", "3.MSG", "4.Msg", "5.MSG", "6.MSG"},
       {1, 2, 3, 4, 5, 6, 8, 9},
       {"8.MSG", "9.MSG"}},
      {"an empty message file", {"1.MSG", "2.MSG="}, {1, 2, 3}, {"2.MSG", "3.MSG"}},
      {"names that are no message number",
       {"01.MSG", "1.MSG.bak", "x1.MSG"},
       {1, 2},
       {"1.MSG", "2.MSG"}},
  };
  StoredMessageHeader a = Message("A", "Ann", "one"), b = Message("B", "Ann", "two");
  const std::string packet = Packet({Packed(a, "1\r"), Packed(b, "2\r")});
  const std::filesystem::path netdir = board.Main() / "OUT";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(netdir);
    std::filesystem::create_directories(netdir);
    board.gateway().MessageNumber = 0;
    for (const std::string& name : k.before) {
      // A trailing "=" is a mark of this table, not part of the file name: "2.MSG=" creates an
      // empty 2.MSG, while a name without it gets some content and so counts as taken.
      bool empty = name.ends_with("=");
      WriteFile(netdir / name.substr(0, name.size() - (empty ? 1 : 0)), empty ? "" : "taken");
    }
    WriteFile(inbound / "0000000d.pkt", packet);
    board.files().TraceInto("C:\\KOVA\\TRACE.TXT");
    UnpackReport report = Unpack();
    // Sends the trace elsewhere before TRACE.TXT is read, so that it holds the entries of this run
    // alone.
    board.files().TraceInto("C:\\KOVA\\TRACE2.TXT");
    std::string expected;
    for (int number : k.tried) {
      expected += "File=C:\\KOVA\\OUT\\" + std::to_string(number) +
                  ".MSG\r\n    Mode=BINARY\r\n    Access=READ\r\n    Number=1\r\n"
                  "    Length=0\r\n";
    }
    // The whole file is compared, so an entry too many fails as well as one missing: nothing but
    // the tests of the numbers may leave a trace here.
    EXPECT_EQ(ReadFile(board.Main() / "TRACE.TXT"), expected);
    std::vector<std::string> written;
    for (const auto& path : report.written) written.push_back(path.filename().string());
    EXPECT_EQ(written, k.written);
    EXPECT_EQ(ReadFile(netdir / k.written[0]), Stored(a, "1\r", 2, 2));
    EXPECT_EQ(ReadFile(netdir / k.written[1]), Stored(b, "2\r", 2, 2));
  }
}

// The packet goes only once its messages are on the disk: when the disk refuses to put them
// there, the packet and its journal stay, and the next run writes none of them twice. The
// packet is long enough for the run to ask for an early write-out too, which fails unseen.
TEST_F(UnpackTest, APacketStaysUntilItsMessagesAreOnTheDisk) {
  constexpr int kMessages = 1100;
  std::vector<std::string> packed;
  // The running number is both subject and text, so no two messages are alike and one stored under
  // the wrong number is noticed.
  for (int i = 1; i <= kMessages; ++i) {
    packed.push_back(Packed(Message("A", "Ann", std::to_string(i)), std::to_string(i) + "\r"));
  }
  const std::string packet = Packet(packed);
  WriteFile(inbound / "0000000e.pkt", packet);
  board.file_system().FailFileSystemSyncs(true);
  std::string refusal;
  try {
    UnpackInbound(board.gateway(), inbound, refusal);
    ADD_FAILURE() << "the refused sync went unseen";
  } catch (const toolkit::FileError& error) {
    // The error must name netdir, the folder whose messages could not be put on the disk.
    EXPECT_NE(std::string(error.what()).find("cannot sync " + (board.Main() / "OUT").string()),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(ReadFile(inbound / "0000000e.pkt"), packet);
  EXPECT_TRUE(std::filesystem::exists(inbound / "0000000e.pkt.kova-unpack"));
  board.file_system().FailFileSystemSyncs(false);
  UnpackReport report = Unpack();
  // The second run reports all 1100 messages although the first had written them. The checks here
  // are ASSERTs because the loop indexes the report, and one mismatch should not be followed by a
  // thousand more.
  ASSERT_EQ(report.written.size(), std::size_t(kMessages));
  for (int i = 1; i <= kMessages; ++i) {
    const std::filesystem::path stored = board.Out(std::to_string(i) + ".MSG");
    ASSERT_EQ(report.written[std::size_t(i - 1)], stored);
    ASSERT_EQ(ReadFile(stored),
              Stored(Message("A", "Ann", std::to_string(i)), std::to_string(i) + "\r", 2, 2));
  }
  // With every number from 1 to 1100 already checked, an equal count of files proves that the
  // second run added none.
  EXPECT_EQ(Names(board.Main() / "OUT").size(), std::size_t(kMessages));
  EXPECT_TRUE(Names(inbound).empty());
}

TEST_F(UnpackTest, AnInboundThatAnotherRunHoldsIsLeftAlone) {
  std::string packet = Packet({Packed(Message("Bob", "Ann", "ok"), "fine\r")});
  WriteFile(inbound / "00000002.pkt", packet);
  WriteFile(inbound / "kova-unpack.bsy", "1\n");  // process 1 always runs
  std::string refusal;
  auto started = board.clock().Steady();  // the waits move the board's clock on
  // A held flag is an ordinary outcome: the call returns no report and fills in the refusal, where
  // a system fault would throw.
  EXPECT_FALSE(UnpackInbound(board.gateway(), inbound, refusal));
  EXPECT_GE(board.clock().Steady() - started, kBusyFlagPatience);
  // The process number in the refusal is the one written in the flag file above.
  EXPECT_NE(refusal.find("kova-unpack.bsy is held by process 1"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFile(inbound / "00000002.pkt"), packet);
  EXPECT_EQ(Names(board.Main() / "OUT").size(), 0u);
}

// The files unpack makes for itself are refused, named, when a link stands in their place:
// nothing is written through it, the packet stays, and no message is written. The temporary
// file is made only where the file system makes no files without a name; elsewhere a link
// under its name is never touched.
TEST_F(UnpackTest, ALinkInPlaceOfItsJournalFlagOrTemporaryFileIsRefusedNamingIt) {
  std::string packet = Packet({Packed(Message("Bob", "Ann", "ok"), "fine\r")});
  const std::filesystem::path victim = board.Main() / "victim.txt";
  const std::filesystem::path netdir = board.Main() / "OUT";
  std::filesystem::create_directories(netdir);
  // The third path must be the very name the run would use for its temporary file, or the link
  // would stand where nothing looks.
  const std::filesystem::path places[] = {
      inbound / "00000002.pkt.kova-unpack",
      inbound / "kova-unpack.bsy",
      TemporaryOfThisRun(netdir, "kova-unpack"),
  };
  // Without this the run would need no temporary file, and the link in the third place would never
  // be met.
  board.file_system().RefuseUnnamedFiles(true);
  for (const std::filesystem::path& place : places) {
    WriteFile(inbound / "00000002.pkt", packet);
    WriteFile(victim, "the operator's own file\n");
    std::filesystem::create_symlink(victim, place);
    std::string refusal;
    try {
      UnpackInbound(board.gateway(), inbound, refusal);
      ADD_FAILURE() << place << ": unpacked through the link";
    } catch (const toolkit::FileError& error) {
      EXPECT_NE(std::string(error.what()).find(place.string() + ": a symbolic link stands there"),
                std::string::npos)
          << error.what();
    }
    EXPECT_EQ(ReadFile(victim), "the operator's own file\n") << place;
    EXPECT_EQ(ReadFile(inbound / "00000002.pkt"), packet) << place;
    // Only names ending in .MSG are ruled out, since in the third round the link itself lies in
    // netdir.
    for (const std::string& name : Names(netdir)) {
      EXPECT_FALSE(name.ends_with(".MSG")) << place << ": " << name;
    }
    // When the link stands in the flag's own place it is expected to remain, and exists follows it
    // to the victim and says true; hence the second condition. In the other rounds the run made a
    // real flag and must have removed it despite the error.
    EXPECT_FALSE(std::filesystem::exists(inbound / "kova-unpack.bsy") &&
                 !std::filesystem::is_symlink(inbound / "kova-unpack.bsy"))
        << place << ": the flag stayed";
    // Removes the link itself, not the file it points to. The journal goes too, as a run refused
    // later than its creation may leave one, and the next round has to start without it; removing
    // a file that is not there is no error.
    std::filesystem::remove(place);
    std::filesystem::remove(inbound / "00000002.pkt.kova-unpack");
  }

  board.file_system().RefuseUnnamedFiles(false);
  const std::filesystem::path temporary = TemporaryOfThisRun(netdir, "kova-unpack");
  WriteFile(inbound / "00000002.pkt", packet);
  std::filesystem::create_symlink(victim, temporary);
  UnpackReport report = Unpack();
  ASSERT_EQ(report.written.size(), 1u);
  EXPECT_EQ(ReadFile(report.written[0]), Stored(Message("Bob", "Ann", "ok"), "fine\r", 2, 2));
  EXPECT_EQ(ReadFile(victim), "the operator's own file\n");
  // The link must still be there as a link: the run neither wrote through it nor replaced or
  // cleared it away.
  EXPECT_TRUE(std::filesystem::is_symlink(temporary));
  EXPECT_TRUE(Names(inbound).empty());
}

// A missing folder is reported by an exception and not through the refusal, which is kept for an
// inbound that another run holds.
TEST_F(UnpackTest, AMissingInboundIsAFileError) {
  std::string refusal;
  EXPECT_THROW(UnpackInbound(board.gateway(), board.Main() / "NOWHERE", refusal),
               toolkit::FileError);
}

}  // namespace
}  // namespace fido
