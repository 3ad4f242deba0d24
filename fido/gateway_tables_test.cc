/*
 * Checks the table loaders and lookups against small files written into the board's NET and AREAS
 * folders. The helpers build records byte by byte, so their widths must agree with the table
 * format. The route and own-address tests skip the files and push entries straight into the
 * Gateway, where the blank element 0 gives the first pushed entry index 1.
 */
#include "fido/gateway_tables.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using test_board::Word;
using testing_support::ReadFile;
using testing_support::WriteFile;

// A dbnetcfg record: base name, tag field, four unread bytes.
std::string AreaRecord(std::string base, std::string tag_field) {
  // Pads a short field and cuts a long one, so the record is always 8 + 80 + 4 = 92 bytes. The
  // \xff bytes would turn up in the next entry if the loader advanced by the wrong length.
  base.resize(8, ' ');
  tag_field.resize(80, ' ');
  return base + tag_field + "\xff\xff\xff\xff";
}

std::string Address(int zone, int net, int node, int point) {
  // A part of -1 becomes the bytes FF FF, which read back as a signed 16-bit -1, the wildcard.
  return Word(zone) + Word(net) + Word(node) + Word(point);
}

std::string Tag(std::string tag) {
  tag.resize(80, ' ');
  return tag;
}

class GatewayTablesTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with a fresh directory and empty
  // tables. Unless a test changes it, network 2 is the only Fido network.
  FidoBoard board;
};

TEST_F(GatewayTablesTest, AreasComeFromEveryFidoNetworkAndTheFirstOfATagOrBaseWins) {
  board.SetNetworks({kFidoNetworkType, test_board::kOtherNetworkType, kFidoNetworkType});
  // The third record is dropped although its base name is new: in upper case its tag equals that
  // of the first.
  WriteFile(board.Net("dbnetcfg.1"), AreaRecord("general", "fido_chat rest of field") +
                                         AreaRecord("SYSOPS", "SYSOP") +
                                         AreaRecord("dup", "Fido_Chat"));
  // Network 2 is not a Fido network here, so this area would raise the count to 4 if the type were
  // ignored.
  WriteFile(board.Net("dbnetcfg.2"), AreaRecord("OTHER", "NOT_FIDO"));
  // GENERAL is dropped for its base name although its tag is new. The file has 92 + 92 + 50 = 234
  // bytes, so the 50-byte rest is not read and LONG becomes the third area.
  WriteFile(board.Net("dbnetcfg.3"), AreaRecord("GENERAL", "ANOTHER") +
                                         AreaRecord("LONG", std::string(80, 'X')) +
                                         AreaRecord("PART", "TRAILING").substr(0, 50));
  LoadGatewayTables(board.gateway());
  const auto& areas = board.gateway().AreaTable;
  ASSERT_EQ(board.gateway().AreaCount(), 3);
  EXPECT_EQ(areas[1].AreaTag, Tag("FIDO_CHAT"));
  EXPECT_EQ(areas[1].BaseName, "GENERAL ");
  EXPECT_EQ(areas[1].AreaFlag, 'N');
  EXPECT_EQ(areas[2].AreaTag, Tag("SYSOP"));
  EXPECT_EQ(areas[3].AreaTag, std::string(80, 'X'));
  EXPECT_EQ(areas[3].BaseName, "LONG    ");
  EXPECT_EQ(board.terminal().Screen().RowText(9), "Reading Fido Configuration");
}

TEST_F(GatewayTablesTest, AliasesAndRoutesAreReadWholeRecordsOnly) {
  // 8 + 8 + 2 = 18 bytes, which is two whole records.
  WriteFile(board.Net("zorna.ali"), Address(2, 250, 7, 0) + Address(2, 250, 7, 3) + "\x01\x02");
  // Each route takes 8 + 8 + 12 = 28 bytes. The last 27 bytes are one short of a third record, the
  // closest a partial record can come to being read.
  WriteFile(board.Net("zorna.rou"), Address(2, 250, 1, 0) + Address(2, 250, -1, -1) +
                                        std::string(12, 'z') + Address(9, 9, 9, 9) +
                                        Address(-1, -1, -1, -1) + std::string(12, 'z') +
                                        std::string(27, '\0'));
  LoadGatewayTables(board.gateway());
  const Gateway& g = board.gateway();
  ASSERT_EQ(g.AliasCount(), 2);
  EXPECT_EQ(g.AliasTable[2].point, 3);
  ASSERT_EQ(g.RouteCount(), 2);
  EXPECT_EQ(g.RouteTable[1].RouteAddress.node, 1);
  EXPECT_EQ(g.RouteTable[1].RoutePattern.node, -1);
  EXPECT_EQ(g.RouteTable[2].RoutePattern.zone, -1);
}

TEST_F(GatewayTablesTest, AbsentTablesAreEmptyAndStayAbsent) {
  LoadGatewayTables(board.gateway());
  EXPECT_EQ(board.gateway().AreaCount(), 0);
  EXPECT_EQ(board.gateway().AliasCount(), 0);
  EXPECT_EQ(board.gateway().RouteCount(), 0);
  // Opening an absent table for reading must not create it as an empty file.
  EXPECT_FALSE(std::filesystem::exists(board.Net("zorna.ali")));
  EXPECT_FALSE(std::filesystem::exists(board.Net("zorna.rou")));
  EXPECT_FALSE(std::filesystem::exists(board.Net("dbnetcfg.2")));
}

TEST_F(GatewayTablesTest, FindRouteTakesTheFirstMatchingPatternInFileOrder) {
  auto& routes = board.gateway().RouteTable;
  routes.push_back({{2, 250, 1, 0}, {2, 250, 7, 0}});    // 2:250/7 without a point only
  routes.push_back({{2, 250, 2, 0}, {2, 250, -1, -1}});  // net 250
  routes.push_back({{2, 1, 1, 0}, {2, -1, -1, -1}});     // zone 2
  struct Case {
    std::string address;
    int index;
  };
  // "2:250/7.1" fails the first pattern because its point is 1, not 0, and falls through to the
  // net pattern. "1:250/7" fails all three on the zone.
  const Case cases[] = {
      {"2:250/7", 1}, {"2:250/7.1", 2}, {"2:250/8", 2}, {"2:5/5", 3}, {"1:250/7", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(FindRoute(board.gateway(), c.address), c.index) << c.address;
  // Inserted after the blank element 0, the catch-all becomes index 1 and wins every case, even
  // over the exact pattern for 2:250/7.
  routes.insert(routes.begin() + 1, RouteEntry{{1, 1, 1, 0}, {-1, -1, -1, -1}});
  for (const auto& c : cases) EXPECT_EQ(FindRoute(board.gateway(), c.address), 1) << c.address;
}

TEST_F(GatewayTablesTest, IsOwnAddressComparesTheFormattedText) {
  board.gateway().AliasTable.push_back({2, 250, 7, 0});
  board.gateway().AliasTable.push_back({2, 250, 7, 3});
  EXPECT_TRUE(IsOwnAddress(board.gateway(), "2:250/7"));
  EXPECT_TRUE(IsOwnAddress(board.gateway(), "2:250/7.3"));
  // Both this text and the one with a trailing blank name an own address to a human reader, but
  // neither equals the formatted text.
  EXPECT_FALSE(IsOwnAddress(board.gateway(), "2:250/7.0"));
  EXPECT_FALSE(IsOwnAddress(board.gateway(), "2:250/7 "));
  EXPECT_FALSE(IsOwnAddress(board.gateway(), "2:250/8"));
}

TEST_F(GatewayTablesTest, AreaLinksReadsTheNetworksLineOfTheBase) {
  // The first line has no line break before it, and "12=" contains "2=", so both test how the key
  // is anchored. Network 4 occurs only inside an address, never as a key, and so has no links.
  WriteFile(board.Area("GENERAL.NET"),
            "2=1200 2:250/1 2:250/2  \r\n12=9 1:1/1\r\n1=only\r\n3=x\n 4:4/4\r\n");
  Gateway& g = board.gateway();
  EXPECT_EQ(AreaLinks(g, "GENERAL ", 2), "2:250/1 2:250/2");
  EXPECT_EQ(AreaLinks(g, "GENERAL", 12), "1:1/1");
  EXPECT_EQ(AreaLinks(g, "GENERAL", 1), "only");
  EXPECT_EQ(AreaLinks(g, "GENERAL", 3), "4:4/4");  // line feeds removed first
  EXPECT_EQ(AreaLinks(g, "GENERAL", 4), "");
  EXPECT_EQ(AreaLinks(g, "NOBASE", 2), "");
  EXPECT_EQ(ReadFile(board.Area("NOBASE.NET")), "");
}

}  // namespace
}  // namespace fido
