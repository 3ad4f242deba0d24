/*
 * Checks address completion by giving it small stored messages and comparing the eight address
 * fields of the header afterwards. The fixture writes a file of 190 NUL bytes and the text, opens
 * it, moves to the text and runs FillAddressesFromKludges on a header held in memory. It then
 * keeps the file position and the next byte for the test of where the file is left. Fields start
 * at a marker value, so an expected marker means that the field must stay untouched. The tests
 * cover private messages, public ones, the 1024-byte limits and the final position.
 */
#include "fido/address_completion.h"

#include <gtest/gtest.h>

#include "fido/channels.h"
#include "fido/fido_test_board.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::WriteFile;

// No address in the texts or the alias tables contains 99, so a field that still holds it was not
// written.
constexpr int kUnset = 99;

// Destination net and node are real values, not the marker, because the lookup of an own address
// needs them to match: 250/7 fits the first two aliases of the private test.
StoredMessageHeader Header(bool is_private) {
  StoredMessageHeader h;
  h.OrigZone = h.OrigNet = h.OrigNode = h.OrigPoint = kUnset;
  h.DestZone = h.DestPoint = kUnset;
  h.DestNet = 250;
  h.DestNode = 7;
  h.Attribute = is_private ? kAttributePrivate : 0;
  return h;
}

class AddressCompletionTest : public ::testing::Test {
 protected:
  // Writes a .MSG with the text, opens it at the text and completes `header`.
  void Complete(StoredMessageHeader& header, const std::string& text) {
    // The header bytes on disk are zeros; the addresses that count are those of the `header`
    // argument.
    WriteFile(board.Out("1.MSG"), std::string(190, '\0') + text);
    toolkit::BoardFile message =
        board.files().OpenFile("C:\\KOVA\\OUT\\1.MSG", toolkit::FileMode::kBinary,
                               toolkit::FileAccess::kRead, kStoredMessageNumber);
    // Positions count from 1, so the first byte after the 190 header bytes is 191.
    message.Seek(191);
    FillAddressesFromKludges(board.gateway(), message, header,
                             static_cast<std::int32_t>(text.size()));
    // The position has to be taken before ReadBytes, which moves it.
    position_after = message.Position();
    first_byte = message.ReadBytes(1);
  }
  FidoBoard board;
  std::int64_t position_after = 0;
  std::string first_byte;
};

struct Fields {
  int oz, onet, onode, opoint, dz, dnet, dnode, dpoint;
};

void ExpectFields(const StoredMessageHeader& h, Fields f, const std::string& name) {
  EXPECT_EQ(h.OrigZone, f.oz) << name;
  EXPECT_EQ(h.OrigNet, f.onet) << name;
  EXPECT_EQ(h.OrigNode, f.onode) << name;
  EXPECT_EQ(h.OrigPoint, f.opoint) << name;
  EXPECT_EQ(h.DestZone, f.dz) << name;
  EXPECT_EQ(h.DestNet, f.dnet) << name;
  EXPECT_EQ(h.DestNode, f.dnode) << name;
  EXPECT_EQ(h.DestPoint, f.dpoint) << name;
}

TEST_F(AddressCompletionTest, PrivateMessagesTakeIntlThenMsgidThenOriginThenOwnAddresses) {
  // The first two aliases match 250/7 and the third does not. Zone 4 in the results therefore
  // shows that a later match replaces an earlier one and that an alias which does not match is
  // passed over.
  board.gateway().AliasTable.push_back({3, 250, 7, 0});
  board.gateway().AliasTable.push_back({4, 250, 7, 1});
  board.gateway().AliasTable.push_back({5, 1, 1, 0});
  // Zone 6 occurs in no other source, so a 6 in the result means the Origin line was used. Its
  // point 6 must not show up in a private message, where the point comes out as 0.
  const std::string origin = "\r * Origin: Far Board (6:60/6.6)\r";
  struct Case {
    std::string name, text;
    Fields fields;
  };
  // INTL names the destination first: "1:23/45 2:34/56" gives destination 1:23/45 and origin
  // 2:34/56. The literal before FMPT is split because F is a hex digit and would otherwise be read
  // as part of the \x01 escape.
  const Case cases[] = {
      {"INTL alone sets both points to 0",
       "\x01INTL 1:23/45 2:34/56\rHello\r" + origin,
       {2, 34, 56, 0, 1, 23, 45, 0}},
      {"INTL with FMPT and TOPT",
       "\x01"
       "FMPT 3\r\x01TOPT 4\r\x01INTL 1:23/45 2:34/56\r\x01MSGID: 7:7/7 1234abcd\r",
       {2, 34, 56, 3, 1, 23, 45, 4}},
      {"MSGID sets the origin and the destination zone",
       "\x01MSGID: 2:34/56.9@fidonet 1234abcd\rHi\r" + origin,
       {2, 34, 56, 0, 2, 250, 7, 0}},
      {"Origin line", "Hi\r" + origin, {6, 60, 6, 0, 6, 250, 7, 0}},
      {"unsound MSGID 0:0/0", "\x01MSGID: 0:0/0 1\rHi\r" + origin, {6, 60, 6, 0, 6, 250, 7, 0}},
      {"unsound MSGID letter",
       "\x01MSGID: fidonet#2:3/4 1\r" + origin,
       {6, 60, 6, 0, 6, 250, 7, 0}},
      {"unsound MSGID node", "\x01MSGID: 2:3/40000 1\r" + origin, {6, 60, 6, 0, 6, 250, 7, 0}},
      {"unsound MSGID and nothing else falls to own addresses",
       "\x01MSGID: 0:0/0.0 1\rHi\r",
       {4, kUnset, kUnset, 0, 4, 250, 7, 0}},
      {"own address, the last match wins", "Hi there\r", {4, kUnset, kUnset, 0, 4, 250, 7, 0}},
  };
  for (const auto& c : cases) {
    StoredMessageHeader h = Header(true);
    Complete(h, c.text);
    ExpectFields(h, c.fields, c.name);
  }
}

// Both points still become 0 here, although the Origin line yields no zone, net or node.
TEST_F(AddressCompletionTest, PrivateOriginWithoutSoundAddressChangesNoAddress) {
  StoredMessageHeader h = Header(true);
  Complete(h, "Hi\r * Origin: nowhere\r");
  ExpectFields(h, {kUnset, kUnset, kUnset, 0, kUnset, 250, 7, 0}, "no address");
}

TEST_F(AddressCompletionTest, PublicMessagesSetTheOriginWithItsPoint) {
  const std::string origin = "\r * Origin: Far Board (6:60/6.6)\r";
  struct Case {
    std::string name, text;
    Fields fields;
  };
  // The points 9 and 6 are kept here, unlike in private messages, and the destination fields stay
  // as they were in each case.
  const Case cases[] = {
      {"MSGID with point",
       "AREA:CHAT\r\x01MSGID: 2:34/56.9 1234abcd\r" + origin,
       {2, 34, 56, 9, kUnset, 250, 7, kUnset}},
      {"Origin", "AREA:CHAT\rHi\r" + origin, {6, 60, 6, 6, kUnset, 250, 7, kUnset}},
      {"INTL is not read",
       "\x01INTL 1:1/1 2:2/2\rHi\r",
       {kUnset, kUnset, kUnset, kUnset, kUnset, 250, 7, kUnset}},
  };
  for (const auto& c : cases) {
    StoredMessageHeader h = Header(false);
    Complete(h, c.text);
    ExpectFields(h, c.fields, c.name);
  }
}

TEST_F(AddressCompletionTest, ControlLinesAreSeenInTheHeadAndTheOriginInTheTailOnly) {
  // With 3000 bytes of filler the two 1024-byte windows cannot overlap, so a line at one end of
  // the text is out of sight from the other.
  std::string filler(3000, 'x');
  StoredMessageHeader late_intl = Header(true);
  Complete(late_intl, filler + "\r\x01INTL 1:23/45 2:34/56\r * Origin: B (6:60/6)\r");
  ExpectFields(late_intl, {6, 60, 6, 0, 6, 250, 7, 0}, "INTL beyond the head");

  StoredMessageHeader early_origin = Header(false);
  Complete(early_origin, "\r * Origin: B (6:60/6)\r" + filler);
  ExpectFields(early_origin, {kUnset, kUnset, kUnset, kUnset, kUnset, 250, 7, kUnset},
               "Origin before the tail");

  // At exactly 1024 bytes the head and the tail are the same block, and the Origin line at its
  // very end must still be found.
  StoredMessageHeader both = Header(false);
  std::string exactly = "\r * Origin: B (6:60/6)\r";
  Complete(both, std::string(1024 - exactly.size(), 'y') + exactly);
  ExpectFields(both, {6, 60, 6, 0, kUnset, 250, 7, kUnset}, "1024 bytes: head and tail");
}

TEST_F(AddressCompletionTest, LeavesTheChannelAtTheFirstTextByte) {
  // The sizes are well below one block, one byte short of it, exactly one block and several
  // blocks, since each may leave the file at a different place before it is moved back.
  for (std::size_t size : {10u, 1023u, 1024u, 5000u}) {
    StoredMessageHeader h = Header(false);
    Complete(h, "T" + std::string(size - 1, 'x'));
    EXPECT_EQ(position_after, 191) << size;
    EXPECT_EQ(first_byte, "T") << size;
  }
}

}  // namespace
}  // namespace fido
