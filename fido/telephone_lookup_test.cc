/*
 * Runs the lookup against real files on a test board. A zone leads to a record of the zone table,
 * the record names the extract, and the number found there lands as a dial= line in the host
 * network's file. The fixture writes the table and one extract before each test; tests about
 * recording write net.2 first and compare its bytes afterwards, so an unwanted change shows as
 * clearly as a lacking line.
 */
#include "fido/telephone_lookup.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using test_board::Word;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A nodelist extract line: the address, a blank, filler up to column 47, the number.
std::string NodeLine(const std::string& address, const std::string& number) {
  // Both resizes pad a short value and would cut a long one, so the number starts at offset 47 and
  // the tail ",9600,CM" at offset 71 for whatever is passed in.
  std::string line = address + " ";
  line.resize(47, '.');
  std::string field = number;
  field.resize(24, ' ');
  return line + field + ",9600,CM\r\n";
}

class TelephoneLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zones 1 and 2 are served by network 2's extract, zone 3 by network 5's.
    WriteFile(board.Net("zorna.zon"), Word(2) + Word(2) + Word(5));
    // 2:250/7 stands here twice with different numbers, which shows that the first line wins.
    WriteFile(board.Net("netlist.2"),
              NodeLine("2:250/7", "49-40-1234") + NodeLine("2:250/7", "49-40-9999") +
                  NodeLine("1:23/45", "1-555-0101") + NodeLine("2:250/8.1", "49-40-7777"));
  }
  FidoBoard board;
};

TEST_F(TelephoneLookupTest, PutsTheDialLineBeforeTheFirstRouteLine) {
  // The search for route= ignores case, and the six characters found are written back in lower
  // case, hence ROUTE= turns into route= below.
  WriteFile(board.Net("net.2"), "node=3\r\nROUTE=2:250/1 2:*\r\nroute=1:1/1 1:*\r\n");
  EXPECT_EQ(LookUpTelephone(board.gateway(), "2:250/7"), "49-40-1234");
  EXPECT_EQ(ReadFile(board.Net("net.2")),
            "node=3\r\ndial=2:250/7 49-40-1234 H E\r\nroute=2:250/1 2:*\r\nroute=1:1/1 1:*\r\n");
  EXPECT_EQ(board.gateway().ZoneTableEntry, 2);
  EXPECT_EQ(board.terminal().Screen().RowText(1), "    Looking up telephone number for 2:250/7");
}

TEST_F(TelephoneLookupTest, AppendsTheDialLineAfterALineEnd) {
  // Without a line end after "node=3" the dial line would run into it, so one is added first. The
  // second lookup appends the same line again: earlier dial lines are not looked for.
  WriteFile(board.Net("net.2"), "node=3");
  EXPECT_EQ(LookUpTelephone(board.gateway(), "2:250/8.1"), "49-40-7777");  // the last line
  EXPECT_EQ(LookUpTelephone(board.gateway(), "2:250/8.1"), "49-40-7777");
  EXPECT_EQ(ReadFile(board.Net("net.2")),
            "node=3\r\ndial=2:250/8.1 49-40-7777 H E\r\ndial=2:250/8.1 49-40-7777 H E\r\n");
}

TEST_F(TelephoneLookupTest, ALineWithoutANumberIsMissingAndRecordsNothing) {
  // A dial= line without a number would have the mailer dial the letters after it.
  const std::string net2 = "node=3\r\nroute=x\r\n";
  WriteFile(board.Net("net.2"), net2);
  // The first line has 24 blanks in the number field, which trim to nothing; the second ends
  // before that field begins.
  WriteFile(board.Net("netlist.2"), NodeLine("2:250/9", "") + "2:250/10 short line\r\n");
  for (std::string address : {"2:250/9", "2:250/10"}) {
    EXPECT_EQ(LookUpTelephone(board.gateway(), address), "Missing") << address;
  }
  EXPECT_EQ(ReadFile(board.Net("net.2")), net2);
}

TEST_F(TelephoneLookupTest, MissingAnswersChangeNothing) {
  const std::string net2 = "node=3\r\nroute=x\r\n";
  WriteFile(board.Net("net.2"), net2);
  WriteFile(board.Net("netlist.5"), "");
  // Addresses match as whole text, so 2:250/7.0 and 2:250/77 do not find 2:250/7. Zones 0 and -1
  // end before the table is read, 9 lies beyond its three records, and 3 leads to the empty
  // netlist.5.
  for (std::string address : {"2:250/7.0", "2:250/77", "0:250/7", "-1:250/7", "9:1/1", "3:1/1"}) {
    EXPECT_EQ(LookUpTelephone(board.gateway(), address), "Missing") << address;
  }
  EXPECT_EQ(ReadFile(board.Net("net.2")), net2);
}

TEST_F(TelephoneLookupTest, ZoneNetworkReadsTheZoneTable) {
  board.host().NetworkId = 9;
  EXPECT_EQ(ZoneNetwork(board.gateway(), 3), 5);
  EXPECT_EQ(board.gateway().ZoneTableEntry, 5);
  EXPECT_EQ(ZoneNetwork(board.gateway(), 0), 9);
  EXPECT_EQ(ZoneNetwork(board.gateway(), -2), 9);
  // A zone of 0 or below answers NetworkId without storing it, so the entry read for zone 3 is
  // still there.
  EXPECT_EQ(board.gateway().ZoneTableEntry, 5);
  EXPECT_EQ(ZoneNetwork(board.gateway(), 4), 0);  // beyond the table
}

TEST_F(TelephoneLookupTest, AnAbsentExtractIsAFileError) {
  std::filesystem::remove(board.Net("netlist.2"));
  EXPECT_THROW(LookUpTelephone(board.gateway(), "2:250/7"), toolkit::FileError);
}

}  // namespace
}  // namespace fido
