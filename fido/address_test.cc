/*
 * Checks the address functions on plain texts, without files or a board. Most tests are tables or
 * short lists of input and expected result, and they also fix what happens to incomplete
 * addresses, odd blanks and numbers out of range.
 */
#include "fido/address.h"

#include <gtest/gtest.h>

namespace fido {
namespace {

TEST(AddressPart, TakesTheAddressApart) {
  struct Case {
    std::string address, part;
    int value;
  };
  // Reading the node of "2:5/7@fidonet" stops at the "@". Net 99999 is limited to 32767, the
  // largest 16-bit value, while -1 is kept.
  const Case cases[] = {
      {"1:23/45", "ZONE", 1},    {"1:23/45", "NET", 23},      {"1:23/45", "NODE", 45},
      {"1:23/45", "POINT", 0},   {"1:23/45.6", "POINT", 6},   {"1:23/45.", "POINT", 0},
      {"1:23/45.6", "NODE", 45}, {"1:23/45  ", "NODE", 45},   {"1:23/45.6", "zone", 1},
      {"1:23/45.6", "Point", 6}, {"1:23/45.6", "ADDRESS", 0}, {"23/45", "ZONE", 23},
      {"23/45", "NET", 23},      {"23/45", "NODE", 45},       {"2:5/7@fidonet", "NODE", 7},
      {"1:-1/45", "NET", -1},    {"1:99999/1", "NET", 32767}, {"", "NODE", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressPart(c.address, c.part), c.value) << c.address << " " << c.part;
  }
}

TEST(NormalizeAddress, AppendsTheClosingDotOnlyWithoutAPoint) {
  EXPECT_EQ(NormalizeAddress("1:23/45"), "1:23/45.");
  EXPECT_EQ(NormalizeAddress("1:23/45   "), "1:23/45.");
  EXPECT_EQ(NormalizeAddress("1:23/45.6"), "1:23/45.6");
}

// Only 0 suppresses the point, so -2 is written like any other number.
TEST(FormatAddress, WritesThePointOnlyWhenNotZero) {
  EXPECT_EQ(FormatAddress(1, 23, 45, 0), "1:23/45");
  EXPECT_EQ(FormatAddress(1, 23, 45, 6), "1:23/45.6");
  EXPECT_EQ(FormatAddress(-1, 0, 5, -2), "-1:0/5.-2");
}

TEST(OriginAddress, FindsTheAddressOfTheLastWord) {
  struct Case {
    std::string tail, address;
  };
  // The last usable word wins within a line, but the first Origin line wins over a later one. An
  // "@" or ")" ends the address.
  const Case cases[] = {
      {"text\r * Origin: Harbour Lights (1:23/45.6)\r", "1:23/45.6"},
      {"text\r * Origin: Harbour Lights 1:23/45", "1:23/45"},
      {"text\r * Origin: Harbour 1:23/45@fidonet\rSEEN-BY: 1/2\r", "1:23/45"},
      {"\r * Origin: Two 1:1/1 and (2:2/2.2)\r", "2:2/2.2"},
      {"\r * ORIGIN: case blind (3:4/5)\r", "3:4/5"},
      // A word that yields no sound address does not replace an earlier one.
      {"\r * Origin: Board (1:2/3) a:b/c\r", "1:2/3"},
      {"\r * Origin: Board (1:2/3) /x1:2\r", "1:2/3"},
      {"\r * Origin: no address here\r", ""},
      {"no origin line 1:2/3\r", ""},
      {"\r * Origin: Board (1:2/3)\r * Origin: later (4:5/6)\r", "1:2/3"},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginAddress(c.tail), c.address) << c.tail;
}

// Duplicates stay, double blanks add nothing, and "5/6" is kept whole because it has no zone to
// drop.
TEST(SeenByLine, ListsNetAndNodeOfEveryAddressWithoutAPoint) {
  EXPECT_EQ(SeenByLine("1:23/45 1:23/46.1 1:99/7"), "SEEN-BY: 23/45 99/7\r");
  EXPECT_EQ(SeenByLine("1:23/45  1:23/45 5/6"), "SEEN-BY: 23/45 23/45 5/6\r");
  EXPECT_EQ(SeenByLine("1:23/46.1 2:3/4.5"), "");
  EXPECT_EQ(SeenByLine(""), "");
}

}  // namespace
}  // namespace fido
