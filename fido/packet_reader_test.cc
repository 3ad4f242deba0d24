/*
 * Writes byte strings to a temporary file and runs ReadPacket over them. Whole packets must give
 * back their fields, offsets and text lengths; damaged ones must give nothing and a fault at the
 * expected byte. Packets are put together from Header(), Packed() messages and kClosingPair, so a
 * test can leave out or change any of these parts.
 */
#include "fido/packet_reader.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "fido/packet.h"
#include "tests/test_support.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;
using test_board::Message;
using test_board::Packed;
using testing_support::ScopedTempDir;
using testing_support::WriteFile;

// Only the 58-byte packet header, from 2:250/101 to 2:250/2; each test adds the messages and the
// closing pair.
std::string Header() {
  PacketHeader p;
  p.OrigZone = 2, p.OrigNet = 250, p.OrigNode = 101;
  p.DestZone = 2, p.DestNet = 250, p.DestNode = 2;
  p.Created = {2026, 12, 24, 6, 0, 0};
  return p.ToRecord();
}

class PacketReaderTest : public ::testing::Test {
 protected:
  // Each call overwrites p.pkt, and fault changes only when a read fails, so check it right after
  // the Read it belongs to.
  std::optional<PacketContents> Read(std::string_view bytes) {
    WriteFile(dir.path() / "p.pkt", bytes);
    std::error_code error;
    auto file = file_system.Open(dir.path() / "p.pkt", {}, error);
    EXPECT_NE(file, nullptr);
    return ReadPacket(*file, fault);
  }
  ScopedTempDir dir;
  platform::RealFileSystem file_system;
  PacketFault fault;
};

TEST_F(PacketReaderTest, ReadsEveryMessageToTheClosingPair) {
  std::string long_text(200000, 'x');  // spans several read blocks
  std::string first = Packed(Message("Ann Sender", "Bob Reader", "Hello"),
                             "\x01INTL 2:250/2 "
                             "2:250/101\rHi\r");
  std::string second = Packed(Message("", "", ""), long_text);
  // If the reader went on past the pair, "tr" would read as a message type and the packet would be
  // refused.
  std::string packet = Header() + first + second + std::string(kClosingPair) + "trailing";
  std::optional<PacketContents> contents = Read(packet);
  ASSERT_TRUE(contents) << fault.offset << ": " << fault.what;
  EXPECT_EQ(contents->OrigZone, 2);
  EXPECT_EQ(contents->OrigNode, 101);
  EXPECT_EQ(contents->DestNode, 2);
  ASSERT_EQ(contents->messages.size(), 2u);
  const PackedMessage& m = contents->messages[0];
  EXPECT_EQ(m.offset, 58);
  EXPECT_EQ(m.header.FromUser, "Ann Sender");
  EXPECT_EQ(m.header.ToUser, "Bob Reader");
  EXPECT_EQ(m.header.Subject, "Hello");
  // The date is kept as the raw 20-byte field: 19 characters and the NUL, hence the explicit
  // length.
  EXPECT_EQ(m.header.DateTime, std::string("24 Dec 26  06:00:00\0", 20));
  // The message's own node, told apart from the 101 in the packet header.
  EXPECT_EQ(m.header.OrigNode, 2);
  EXPECT_EQ(m.header.DestNet, 250);
  EXPECT_EQ(m.header.Attribute, kAttributePrivate);
  EXPECT_EQ(packet.substr(std::size_t(m.text_offset), std::size_t(m.text_length)),
            "\x01INTL 2:250/2 2:250/101\rHi\r");
  const PackedMessage& n = contents->messages[1];
  // The second message starts right after the first one's closing NUL, with no gap.
  EXPECT_EQ(n.offset, std::int64_t(58 + first.size()));
  EXPECT_EQ(n.header.ToUser, "");
  EXPECT_EQ(n.text_length, std::int64_t(long_text.size()));

  std::optional<PacketContents> empty = Read(Header() + std::string(kClosingPair));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->messages.empty());
}

// Every cut short of the closing pair, and each wrong byte, is named with its offset.
TEST_F(PacketReaderTest, BrokenPacketsAreRefusedAtTheFaultyByte) {
  std::string message = Packed(Message("Ann", "Bob", "Hi"), "text");
  std::string whole = Header() + message + std::string(kClosingPair);
  // With their NULs "Bob" and "Ann" take 4 bytes each, "Hi" 3 and "text" 5, so to = 92, from = 96,
  // subject = 100, text = 103 and end = 108; the whole packet is 110 bytes.
  const std::size_t to = 58 + kPackedHeaderLength, from = to + 4, subject = from + 4,
                    text = subject + 3, end = text + 5;
  // The last cut, at 109, leaves half of the closing pair.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_FALSE(Read(whole.substr(0, cut)));
    // A cut right on a boundary counts against the part that follows: at 92 the packed header is
    // whole, and the fault is the to-user name missing at 92. Cuts inside a part are reported at
    // that part's start, not where the bytes run out.
    std::int64_t expected = cut < 58        ? 0
                            : cut < to      ? 58
                            : cut < from    ? std::int64_t(to)
                            : cut < subject ? std::int64_t(from)
                            : cut < text    ? std::int64_t(subject)
                            : cut < end     ? std::int64_t(text)
                                            : std::int64_t(end);
    EXPECT_EQ(fault.offset, expected) << fault.what;
  }

  struct Case {
    std::string name, bytes;
    std::int64_t offset;
    std::string what;
  };
  std::string type_three = Header();
  toolkit::WriteInt16(type_three, kPacketTypeOffset, 3);
  std::string second_type = message;
  // 0x6465 is 25701, the number the fault text must show.
  toolkit::WriteInt16(second_type, kPackedTypeOffset, 0x6465);
  // The two long names fill their fields exactly, 36 and 72 bytes, which leaves no room for the
  // NUL. Those cases need no closing pair, as the parse stops before it. A wrong packet type is
  // reported at byte 18, the type field itself, not at 0.
  const Case cases[] = {
      {"packet type", type_three + message + std::string(kClosingPair), 18, "packet type 3"},
      {"message type", Header() + message + second_type, std::int64_t(58 + message.size()),
       "message of type 25701"},
      {"to-user too long", Header() + Packed(Message("Ann", std::string(36, 'b'), "Hi"), "t"),
       std::int64_t(to), "to-user name without its NUL within 36 bytes"},
      {"subject too long", Header() + Packed(Message("Ann", "Bob", std::string(72, 's')), "t"),
       std::int64_t(subject), "subject without its NUL within 72 bytes"},
      {"no closing pair", Header() + message, std::int64_t(end), "without the closing pair"},
      {"half a closing pair", Header() + message + std::string(1, '\0'), std::int64_t(end),
       "without the closing pair"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Read(c.bytes)) << c.name;
    EXPECT_EQ(fault.offset, c.offset) << c.name;
    EXPECT_NE(fault.what.find(c.what), std::string::npos) << c.name << ": " << fault.what;
  }
  // The longest names that fit are read.
  EXPECT_TRUE(
      Read(Header() +
           Packed(Message(std::string(35, 'a'), std::string(35, 'b'), std::string(71, 's')), "t") +
           std::string(kClosingPair)));
}

}  // namespace
}  // namespace fido
