/*
 * Builds small boards on disk and checks what the host configuration makes of them: the network
 * number, both records, the network's directory and the table decoded from net.0. Most tests
 * follow one path: BoardBuilder writes the files, MakeSession ties the fixture's objects together,
 * ReadHostConfiguration runs, and the results are read from host_. Tests of the network directory
 * then call FindNetworkDirectory, which needs the table loaded first. The Net0Keys tests at the
 * end use neither board nor session.
 */
#include "hostcfg/host_configuration.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "tests/board_builder.h"
#include "tests/test_session.h"
#include "tests/test_support.h"
#include "toolkit/errors.h"
#include "toolkit/identity.h"
#include "toolkit/text.h"

namespace hostcfg {
namespace {

using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A board and the objects a session needs, with the current directory in its main folder.
class HostTest : public ::testing::Test {
 protected:
  HostTest()
      : board_(session_.temp.path()),
        console_(terminal_, session_.files,
                 toolkit::Identity{"KOVA Host Configuration Test", "QUORL", "5.60.01",
                                   "4th February 1993"}) {
    std::string trace;
    session_.files.TraceFile(trace, "OPEN");
  }

  // A Session refers to the fixture's objects, so each new one in a loop fills the same host_, and
  // a case sees only what its own run has overwritten.
  Session MakeSession(Net0Keys keys = {}) { return Session{session_.files, console_, host_, keys}; }

  // The order of the members matters: board_ is built from session_'s temporary folder, and
  // console_ from terminal_ and session_'s files, so both must come after what they use.
  testing_support::TestSession session_{{.now = {}, .clock_step = 1.0, .short_name = "QUORL"}};
  BoardBuilder board_;
  platform::MemoryTerminal terminal_;
  toolkit::Console console_;
  Host host_;
};

// Reading the number does not check it against the board: 12, 0 and 32767 are all accepted with
// two networks, as the range is tested only in FindNetworkDirectory. With two keys in the tail the
// text after the first is "3 NETWORKID=4", which reads as 3, and 99999 is limited to the largest
// 16-bit value.
TEST_F(HostTest, NetworkIdFromTheCommandLine) {
  board_.Networks({{1, "A"}, {1, "B"}});
  struct Case {
    std::string tail;
    int id;
  } cases[] = {{"networkid=2", 2},
               {"x NetworkID= 12 more", 12},
               {"NETWORKID=", 0},
               {"NETWORKID=3 NETWORKID=4", 3},
               {"NETWORKID=99999", 32767}};
  for (const auto& c : cases) {
    Session session = MakeSession();
    ReadHostConfiguration(session, c.tail);
    EXPECT_EQ(host_.NetworkId, c.id) << c.tail;
  }
}

TEST_F(HostTest, ReadsBothRecordsAsFarAsTheyGo) {
  board_.Networks({{1, "A"}});
  WriteFile(board_.main() / "main.cfg", "Short Board");
  Session session = MakeSession();
  ReadHostConfiguration(session, "NETWORKID=1");
  EXPECT_EQ(host_.Settings.BoardName(), "Short Board");
  // The file has only 11 bytes, yet the record comes back at full length, so that fields beyond
  // the end of the file can still be cut out of it.
  EXPECT_EQ(host_.Settings.record.size(), main_cfg::kRecordLength);
  EXPECT_EQ(toolkit::TrimRight(host_.Paths.AreaFilesDirectory()), "C:\\KOVA\\AREAS");
  // An absent main.cfg reads blank and is not created by reading it.
  std::filesystem::remove(board_.main() / "main.cfg");
  ReadHostConfiguration(session, "NETWORKID=1");
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "main.cfg"));
  EXPECT_EQ(host_.Settings.BoardName(), "");
}

// The stored field must equal the text after the key, blank-filled to 40 characters: the key
// matches in mixed case and inside "xnetdir=", the trailing backslash survives, and a relative
// path is kept as written instead of being made absolute.
TEST_F(HostTest, FindsTheNetworkDirectory) {
  board_.Networks({{1, "A"}, {1, "B"}});
  struct Case {
    std::string net_file, directory;
  } cases[] = {
      {"node=1\r\nNetDir=C:\\KOVA\\NET\\ONE\r\n", "C:\\KOVA\\NET\\ONE"},
      {"a=1\r\nnetdir=C:\\KOVA\\NET", "C:\\KOVA\\NET"},  // the last line, no CR
      {"xnetdir=C:\\KOVA\\NET\\ONE\\\r\n", "C:\\KOVA\\NET\\ONE\\"},
      {"netdir=NET\\ONE\r\n", "NET\\ONE"},  // from the main directory
  };
  for (auto c : cases) {
    board_.NetFile(2, c.net_file);
    Session session = MakeSession();
    ReadHostConfiguration(session, "NETWORKID=2");
    FindNetworkDirectory(session);
    EXPECT_EQ(host_.Paths.NetworkDirectory(), toolkit::FitToWidth(c.directory, 40)) << c.net_file;
  }
}

// A network the board does not have, or whose net.<n> names no usable directory, would give
// a report of nothing or one written somewhere else: each ends the run naming the cause.
TEST_F(HostTest, AWrongNetworkIsFatalAndNamesTheCause) {
  board_.Networks({{1, "A"}, {1, "B"}, {1, "C"}});
  // This directory really exists, so the case that names it can fail only for its length:
  // "C:\KOVA\" and 41 letters make 49 characters, against the 40 of the field.
  std::filesystem::create_directories(board_.main() / std::string(41, 'L'));
  struct Case {
    std::string tail, net_file, message;
  } cases[] = {
      {"NETWORKID=99", "", "NETWORKID=99: this board has networks 1 to 3 ***"},
      {"NETWORKID=0", "", "NETWORKID=0: this board has networks 1 to 3 ***"},
      {"NETWORKID=-1", "", "NETWORKID=-1: this board has networks 1 to 3 ***"},
      {"NETWORKID=3", "", "C:\\KOVA\\NET\\net.3 is missing (" + (board_.main() / "NET").string()},
      {"NETWORKID=2", "node=1\r\nclient=3\r\n", "C:\\KOVA\\NET\\net.2 has no netdir= line ***"},
      {"NETWORKID=2", "netdir=\r\n", "C:\\KOVA\\NET\\net.2 has an empty netdir= line ***"},
      {"NETWORKID=2", "netdir=C:\\KOVA\\" + std::string(41, 'L') + "\r\n",
       "has netdir=C:\\KOVA\\" + std::string(41, 'L') + ", longer than the 40 characters"},
      {"NETWORKID=2", "netdir=C:\\KOVA\\NET\\GONE\r\n",
       "has netdir=C:\\KOVA\\NET\\GONE, which is not a directory (" +
           (board_.main() / "NET" / "GONE").string() + ")"},
      {"NETWORKID=2", "netdir=C:\\KOVA\\main.cfg\r\n", "which is not a directory"},
      {"NETWORKID=2", "netdir=E:\\NET\r\n", "has netdir=E:\\NET: "},
  };
  for (const auto& c : cases) {
    // Network 3 stays in the table while its file is removed, so its case passes the range check
    // and reaches RequireFile.
    std::filesystem::remove(board_.main() / "NET" / "net.3");
    if (!c.net_file.empty()) board_.NetFile(2, c.net_file);
    Session session = MakeSession();
    ReadHostConfiguration(session, c.tail);
    try {
      FindNetworkDirectory(session);
      // Reached only when nothing was thrown; the message names the case, and the loop goes on to
      // the others.
      ADD_FAILURE() << c.tail << " " << c.net_file << " was taken";
    } catch (const toolkit::Fatal& fatal) {
      EXPECT_TRUE(std::string(fatal.what()).starts_with("*** Fatal Error - ")) << fatal.what();
      EXPECT_NE(std::string(fatal.what()).find(c.message), std::string::npos) << fatal.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "net.3"));
}

TEST_F(HostTest, NetworkTableFromNet0AndDefineNet) {
  Net0Keys keys = Net0Keys::FromValues("0x5A", "17", "0xC3");
  std::vector<std::pair<std::int16_t, std::string>> networks;
  for (int k = 1; k <= 15; ++k) networks.emplace_back(k == 2 ? 4 : 1, "Net" + std::to_string(k));
  // networks counts from 0, so this is network 3: its blanks must be trimmed on both sides and the
  // "=" must stay part of the name. Network 5 gets a type with two different bytes, which shows a
  // swapped or lost byte.
  networks[2].second = "  Pad a=b  ";
  networks[4].first = 0x1234;
  board_.Networks(networks, keys)
      .NetFile(1, CrLf({"node=12", "more"}))
      .NetFile(2, "")
      .NetFile(3, CrLf({"no equals sign"}))
      .File("NET/define.net", CrLf({"Defined Net", "second line"}));
  // The session needs the same keys the board's net.0 was scrambled with, or types and names would
  // decode wrongly.
  Session session = MakeSession(keys);
  ReadHostConfiguration(session, "NETWORKID=1");
  ASSERT_EQ(host_.NetworkCount(), 15);
  auto value = [](std::string text) { return toolkit::FitToWidth(text, 80); };
  auto name = [](std::string text) { return toolkit::FitToWidth(text, 12); };
  // Entry 0 is a blank filler, so that a network's number is its index in the table; this is why
  // 15 networks need 16 entries.
  EXPECT_EQ(host_.NetworkTable[0].NetworkType, 0);
  EXPECT_EQ(host_.NetworkTable[0].NetworkName, name(""));
  EXPECT_EQ(host_.NetworkTable[1].FirstLineValue, value("12"));
  EXPECT_EQ(host_.NetworkTable[2].NetworkType, 4);
  EXPECT_EQ(host_.NetworkTable[2].FirstLineValue, value(""));
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "net.2"));  // empty: deleted
  EXPECT_EQ(host_.NetworkTable[3].NetworkName, name("Pad a=b"));
  EXPECT_EQ(host_.NetworkTable[3].FirstLineValue, value("no equals sign"));
  EXPECT_EQ(host_.NetworkTable[5].NetworkType, 0x1234);
  EXPECT_EQ(host_.NetworkTable[15].NetworkName, name("Defined Net"));
  EXPECT_EQ(host_.NetworkTable[15].NetworkType, 1);
  // The interchange file is gone and the current directory is the main one again.
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "zorna.net"));
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(board_.main()));
}

// A record takes 16 bytes and the count is the file's length in records, rounded: 44 bytes are
// 2.75 records and count as 3, 9 bytes count as 1, while the exact halves tested, 8 and 40 bytes,
// go down to 0 and 2. A last record that is cut short has type 0, even where its type bytes are in
// the file, as at 44 bytes.
TEST_F(HostTest, NetworkCountRoundsPartialRecords) {
  struct Case {
    std::size_t bytes;
    int count;
    std::int16_t last_type;
  } cases[] = {{48, 3, 1}, {44, 3, 0}, {40, 2, 1}, {7, 0, 0}, {8, 0, 0}, {9, 1, 0}};
  std::string record = ScrambleNet0Record(1, "Net", {});
  for (const auto& c : cases) {
    std::string bytes;
    while (bytes.size() < c.bytes) bytes += record;
    WriteFile(board_.main() / "NET" / "net.0", bytes.substr(0, c.bytes));
    Session session = MakeSession();
    ReadHostConfiguration(session, "NETWORKID=1");
    ASSERT_EQ(host_.NetworkCount(), c.count) << c.bytes;
    // With no networks the last entry would be the filler at index 0, which is not what this check
    // is about.
    if (c.count > 0) {
      EXPECT_EQ(host_.NetworkTable.back().NetworkType, c.last_type) << c.bytes;
    }
  }
}

// Reading without define.net must neither fail nor create it. With a single network the defined
// name must also not land on entry 1 in place of the name from net.0.
TEST_F(HostTest, DefineNetIsOptionalAndNeverWritesPastTheTable) {
  board_.Networks({{1, "One"}});
  std::filesystem::remove(board_.main() / "NET" / "define.net");
  Session session = MakeSession();
  ReadHostConfiguration(session, "NETWORKID=1");
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "define.net"));
  // Fewer than 15 networks: the defined name has nowhere to go.
  board_.File("NET/define.net", CrLf({"Defined"}));
  ReadHostConfiguration(session, "NETWORKID=1");
  EXPECT_EQ(host_.NetworkCount(), 1);
  EXPECT_EQ(host_.NetworkTable[1].NetworkName, "One         ");
}

// Networks is not called here, so the board has no net.0. The run must stop with the file's board
// path and host path in the message, before an empty net.0 or the interchange file is left behind.
TEST_F(HostTest, AMissingNet0IsFatalAndLeavesNothing) {
  Session session = MakeSession();
  try {
    ReadHostConfiguration(session, "NETWORKID=1");
    ADD_FAILURE() << "no net.0, yet the table loaded";
  } catch (const toolkit::Fatal& fatal) {
    EXPECT_EQ(std::string(fatal.what()), "*** Fatal Error - C:\\KOVA\\NET\\net.0 is missing (" +
                                             (board_.main() / "NET" / "net.0").string() + ") ***");
  }
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "net.0"));
  EXPECT_FALSE(std::filesystem::exists(board_.main() / "NET" / "zorna.net"));
}

// CR and code 26 would end the interchange line or the file early and shift or lose the
// networks after them: they become blanks. A line feed or a NUL goes through as the name had
// it (the NUL is dropped when the line is read back, as every line's NULs are), but for a
// line feed that ends the name: it would join the next line to this one.
TEST_F(HostTest, DecodedNamesKeepWhatCannotBreakTheInterchangeLines) {
  // The lengths are given because a NUL would otherwise end the literal early. In the last case CR
  // and code 26 become blanks and the NUL is dropped; the line feed then stands between two
  // blanks, so it does not end the name, and trimming leaves it alone.
  struct Case {
    std::string name, stored;
  } cases[] = {
      {std::string("Bad\rName\x1a", 9), "Bad Name"},
      {std::string("G\nH", 3), std::string("G\nH", 3)},
      {std::string("G\0H", 3), "GH"},
      {std::string("AB\n", 3), "AB"},
      {std::string("AB\n\0\0", 5), "AB"},
      {std::string("A\n\nB\n", 5), "A\n\nB"},
      {std::string("\r\n\x1a\0", 4), "\n"},
  };
  for (auto c : cases) {
    // The second network is the control: if the first name broke its interchange line, the type 4
    // and the name "Fido" would be shifted or lost.
    board_.Networks({{1, c.name}, {4, "Fido"}});
    Session session = MakeSession();
    ReadHostConfiguration(session, "NETWORKID=1");
    ASSERT_EQ(host_.NetworkCount(), 2);
    EXPECT_EQ(host_.NetworkTable[1].NetworkName, toolkit::FitToWidth(c.stored, 12))
        << ::testing::PrintToString(c.name);
    EXPECT_EQ(host_.NetworkTable[2].NetworkType, 4);
    EXPECT_EQ(toolkit::TrimRight(host_.NetworkTable[2].NetworkName), "Fido");
  }
}

// Each key is a single byte: 255 is the largest value taken, 256 and 0x100 are refused, and a null
// pointer gives 0.
TEST(Net0Keys, AcceptDecimalAndHexOnly) {
  auto keys = Net0Keys::FromValues("255", "0x10", nullptr);
  EXPECT_EQ(keys.type_key, 255);
  EXPECT_EQ(keys.name_subtrahend, 16);
  EXPECT_EQ(keys.name_key, 0);
  for (const char* bad : {"256", "-1", "0x", "12a", "0x100", "key"}) {
    EXPECT_THROW(Net0Keys::FromValues(bad, "", ""), toolkit::Fatal) << bad;
  }
}

TEST(Net0Keys, ScramblingRoundTripsEveryByte) {
  Net0Keys keys = Net0Keys::FromValues("0xA5", "200", "0x3C");
  std::string name;
  for (int b = 0; b < 12; ++b) name.push_back(static_cast<char>(b * 21 + 33));
  std::string record = ScrambleNet0Record(0x0304, name, keys);
  EXPECT_EQ(static_cast<unsigned char>(record[0]), 0x04 ^ 0xA5);
  // Only the low byte of the type is combined with the key; the high byte is stored as it is.
  EXPECT_EQ(static_cast<unsigned char>(record[1]), 0x03);
  for (int b = 0; b < 12; ++b) {
    // Undoes the scrambling by hand: subtract first, then XOR. For the third character, 75, the
    // stored byte is 63: 63 - 200 is -137, XOR 0x3C makes -181, and adding 256 gives 75 again. The
    // names' bytes are chosen so that some of them wrap like this.
    int d = (static_cast<unsigned char>(record[4 + std::size_t(b)]) - 200) ^ 0x3C;
    if (d < 0) d += 256;
    EXPECT_EQ(static_cast<char>(d & 0xFF), name[std::size_t(b)]) << b;
  }
}

}  // namespace
}  // namespace hostcfg
