/*
 * Checks the header layouts against bytes put together independently of the code that reads and
 * writes them. The stored message header is tested in both directions, the host message header
 * through its setters, and the packet header by writing only.
 */
#include "fido/stored_message_format.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "fido/host_message_format.h"
#include "fido/packet_format.h"

namespace fido {
namespace {

using test_board::Word;

// An FTS-0001 stored message header laid out by hand from the standard's table.
std::string HandMadeHeader() {
  // Each text is padded by hand to its field width, such as 10 + 26 = 36 for the sender, so the
  // words start at 164.
  std::string h;
  h += std::string("Ann Sender") + std::string(26, '\0');          // 0: from, 36
  h += std::string("Bob Reader") + std::string(26, '\0');          // 36: to, 36
  h += std::string("Greetings") + std::string(63, '\0');           // 72: subject, 72
  h += std::string("04 Feb 93  13:05:09") + std::string(1, '\0');  // 144: date, 20
  h += Word(3);                                                    // 164 times read
  h += Word(45);                                                   // 166 dest node
  h += Word(7);                                                    // 168 orig node
  h += Word(0);                                                    // 170 cost
  h += Word(250);                                                  // 172 orig net
  h += Word(23);                                                   // 174 dest net
  h += Word(1);                                                    // 176 dest zone
  h += Word(2);                                                    // 178 orig zone
  h += Word(6);                                                    // 180 dest point
  h += Word(0);                                                    // 182 orig point
  h += Word(0);                                                    // 184 reply to
  // The top bit is set, so the signed field reads this as 33153 - 65536 = -32383; the test
  // therefore casts its expected value to 16 bits.
  h += Word(0x8181);                                               // 186 attribute
  h += Word(9);                                                    // 188 next reply
  return h;
}

TEST(StoredMessageHeader, ReadsAndWritesTheStandardLayout) {
  std::string bytes = HandMadeHeader();
  ASSERT_EQ(bytes.size(), stored_format::kHeaderLength);
  StoredMessageHeader h = StoredMessageHeader::FromRecord(bytes);
  EXPECT_EQ(TextBeforeNul(h.FromUser), "Ann Sender");
  EXPECT_EQ(TextBeforeNul(h.ToUser), "Bob Reader");
  EXPECT_EQ(TextBeforeNul(h.Subject), "Greetings");
  EXPECT_EQ(h.TimesRead, 3);
  EXPECT_EQ(h.DestNode, 45);
  EXPECT_EQ(h.OrigNode, 7);
  EXPECT_EQ(h.OrigNet, 250);
  EXPECT_EQ(h.DestNet, 23);
  EXPECT_EQ(h.DestZone, 1);
  EXPECT_EQ(h.OrigZone, 2);
  EXPECT_EQ(h.DestPoint, 6);
  EXPECT_EQ(h.Attribute, static_cast<std::int16_t>(0x8181));
  EXPECT_EQ(h.NextReply, 9);
  // Comparing the whole record also covers the fields not checked one by one above, such as the
  // date, the cost and the reply link.
  EXPECT_EQ(h.ToRecord(), bytes);
}

TEST(StoredMessageHeader, AShortRecordReadsAsNulBytes) {
  StoredMessageHeader h = StoredMessageHeader::FromRecord("Ann");
  EXPECT_EQ(TextBeforeNul(h.FromUser), "Ann");
  EXPECT_EQ(h.Attribute, 0);
  EXPECT_EQ(h.ToRecord().size(), 190u);
}

TEST(HostMessageHeader, FieldsLieAtTheirOffsetsAndOtherBytesAreKept) {
  // The filler makes a stray write visible: a byte that no setter owns must still be # afterwards.
  std::string record(host_format::kRecordLength, '#');
  HostMessageHeader h = HostMessageHeader::FromRecord(record);
  h.SetFromUser("Ann");
  h.SetBaseName("GENERAL");
  h.SetTextLength(70000);
  h.SetReadCount(-2);
  EXPECT_EQ(h.record.substr(8, 40), "Ann" + std::string(37, ' '));
  EXPECT_EQ(h.record.substr(470, 8), "GENERAL ");
  // 70000 is 0x00011170, stored low byte first. The explicit length of 4 is needed because the
  // literal contains a NUL.
  EXPECT_EQ(h.record.substr(482, 4), std::string("\x70\x11\x01\x00", 4));
  EXPECT_EQ(h.record.substr(462, 2), "\xfe\xff");
  EXPECT_EQ(h.record.substr(0, 8), "########");
  // The text length ends at 486, and the remaining 96 bytes complete the 582-byte record.
  EXPECT_EQ(h.record.substr(486), std::string(96, '#'));
  EXPECT_EQ(h.TextLength(), 70000);
  EXPECT_EQ(HostMessageHeader::FromRecord("x").record.size(), 582u);
}

TEST(PacketHeader, IsTheType2Layout) {
  PacketHeader p;
  p.OrigZone = 2, p.OrigNet = 250, p.OrigNode = 7;
  p.DestZone = 1, p.DestNet = 23, p.DestNode = 45;
  p.Created = {1993, 2, 4, 13, 5, 9, 0};
  // Longer than the 8-byte field on purpose: only SECRETPA may reach the record.
  p.Password = "SECRETPASSWORD";
  // The month is written counting from 0, so February, 2 in Created, becomes 1. The zones come
  // after the password, apart from the nets and nodes, and the 20 closing NUL bytes bring the
  // header to 58.
  std::string expected = Word(7) + Word(45) + Word(1993) + Word(1) + Word(4) + Word(13) + Word(5) +
                         Word(9) + Word(0) + Word(2) + Word(250) + Word(23) + "\xfe" +
                         std::string(1, '\0') + "SECRETPA" + Word(2) + Word(1) +
                         std::string(20, '\0');
  EXPECT_EQ(p.ToRecord(), expected);
}

}  // namespace
}  // namespace fido
