/*
 * Checks byte for byte what AppendToPacket leaves in a packet and on the attach list. Append
 * writes a stored message to the test board, opens it with the packet and the list, and runs the
 * packer; the tests then read the results back and compare them with HandPacked, which builds the
 * expected bytes without the packer's code. Packet and list stay on the board between calls, so a
 * test that wants an empty packet again removes the file.
 */
#include "fido/packet.h"

#include <gtest/gtest.h>

#include "fido/channels.h"
#include "fido/fido_test_board.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using test_board::Word;
using testing_support::ReadFile;
using testing_support::WriteFile;

StoredMessageHeader Message(int attribute) {
  StoredMessageHeader h;
  // The explicit length, 10 + 3 + 4 = 17, keeps the NULs and the junk after them in the string;
  // the packed name must stop at the first NUL.
  h.FromUser = std::string("Ann Sender\0\0\0junk", 17);
  h.ToUser = "Bob Reader";
  h.Subject = "C:\\FILES\\REPORT.ZIP";
  h.DateTime = std::string("04 Feb 93  13:05:09") + '\0';
  h.OrigZone = 2, h.OrigNet = 250, h.OrigNode = 7;
  h.DestZone = 1, h.DestNet = 23, h.DestNode = 45;
  // Not zero, so that a cost copied into the packet would show: HandPacked expects 0 there.
  h.Cost = 77;
  h.Attribute = static_cast<std::int16_t>(attribute);
  return h;
}

// The packed message as FTS-0001 lays it out, built by hand.
std::string HandPacked(const std::string& to, const std::string& from, const std::string& subject,
                       const std::string& text, int attribute) {
  // Nodes come before nets, origin before destination in each pair: 7, 45, 250, 23. The zones have
  // no place in this header.
  return Word(2) + Word(7) + Word(45) + Word(250) + Word(23) + Word(attribute) + Word(0) +
         "04 Feb 93  13:05:09" + std::string(1, '\0') + to + '\0' + from + '\0' + subject + '\0' +
         text;
}

class PacketTest : public ::testing::Test {
 protected:
  void Append(const StoredMessageHeader& header, const std::string& msg_text) {
    WriteFile(board.Out("1.MSG"), header.ToRecord() + msg_text);
    using toolkit::FileAccess;
    using toolkit::FileMode;
    toolkit::Files& files = board.files();
    toolkit::BoardFile message = files.OpenFile("C:\\KOVA\\OUT\\1.MSG", FileMode::kBinary,
                                                FileAccess::kRead, kStoredMessageNumber);
    // Positions count from 1, so 191 is the first byte after the 190-byte stored header.
    // AppendToPacket copies the text from wherever the message stands.
    message.Seek(191);
    toolkit::BoardFile packet = files.OpenFile("C:\\KOVA\\OUT\\OUT.PKT", FileMode::kBinary,
                                               FileAccess::kReadWrite, kPacketNumber);
    // Opened for append, so lines from earlier calls in the same test stay on the list.
    toolkit::BoardFile attach_list = files.OpenFile("C:\\KOVA\\OUT\\ATTACH.LST", FileMode::kAppend,
                                                    FileAccess::kNotStated, kAttachListNumber);
    AppendToPacket({message, packet, &attach_list}, header);
  }
  std::string Packet() { return ReadFile(board.Out("OUT.PKT")); }
  std::string AttachList() { return ReadFile(board.Out("ATTACH.LST")); }
  FidoBoard board;
};

const std::string kText = std::string("Hello\r", 6) + '\0';

// The packet is 58 + 2 = 60 bytes, the shortest in which a closing pair is looked for. The message
// starts at position 59, over the pair, and no new pair is written after it.
TEST_F(PacketTest, WritesOverAClosingPair) {
  std::string start = std::string(58, 'H') + std::string(2, '\0');
  WriteFile(board.Out("OUT.PKT"), start);
  Append(Message(0), kText);
  EXPECT_EQ(Packet(), std::string(58, 'H') + HandPacked("Bob Reader", "Ann Sender",
                                                        "C:\\FILES\\REPORT.ZIP", kText, 0));
  EXPECT_EQ(AttachList(), "");
}

TEST_F(PacketTest, AppendsAfterAPacketWithoutClosingPair) {
  // A header alone ends with the zeros of its fill, which are no closing pair.
  std::string header_only = std::string(38, 'H') + std::string(20, '\0');
  // The four starts are 60, 58, 1 and 0 bytes long. The first is long enough but ends in x and one
  // NUL; the others are too short to hold a pair after a header, so their zeros must survive.
  for (std::string start : {std::string(58, 'H') + "x" + std::string(1, '\0'), header_only,
                            std::string("\0", 1), std::string()}) {
    WriteFile(board.Out("OUT.PKT"), start);
    Append(Message(0), kText);
    EXPECT_EQ(Packet(),
              start + HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP", kText, 0))
        << start.size();
  }
}

TEST_F(PacketTest, TwoMessagesInARowFollowEachOther) {
  WriteFile(board.Out("OUT.PKT"), std::string(58, 'H'));
  Append(Message(0), kText);
  // The first text ends in a carriage return and one NUL, which is no closing pair, so the second
  // message begins right after it.
  Append(Message(128), "Second\r" + std::string(1, '\0'));
  std::string first = HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP", kText, 0);
  std::string second = HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP",
                                  "Second\r" + std::string(1, '\0'), 128);
  EXPECT_EQ(Packet(), std::string(58, 'H') + first + second);
}

// A full field keeps one byte fewer so that its NUL fits the width: crashmail renames a
// packet with a 36-byte name and its NUL to .bad ("Header strings too long").
TEST_F(PacketTest, NamesLoseTheirPaddingAndAFullFieldStillGetsItsNul) {
  StoredMessageHeader h = Message(0);
  h.ToUser = std::string(36, 'T');
  // 34 letters and 2 blanks fill the 36-byte field. Blanks are trimmed before the length is
  // checked, so no letter is lost, while the 36 letters of ToUser are cut to 35.
  h.FromUser = std::string(34, 'F') + "  ";
  h.Subject = "Padded   " + std::string(10, '\0');
  Append(h, kText);
  EXPECT_EQ(Packet(), HandPacked(std::string(35, 'T'), std::string(34, 'F'), "Padded", kText, 0));
  std::filesystem::remove(board.Out("OUT.PKT"));
  // The subject field is 72 bytes wide, so 71 letters and the NUL remain.
  h.Subject = std::string(72, 'S');
  Append(h, kText);
  EXPECT_EQ(Packet(),
            HandPacked(std::string(35, 'T'), std::string(34, 'F'), std::string(71, 'S'), kText, 0));
}

TEST_F(PacketTest, TheTextEndsAtItsNulAndAMissingNulIsAdded) {
  // The stray bytes follow the NUL in the stored file; the copied block is cut just after that
  // NUL, which leaves the 7 bytes of kText.
  Append(Message(0), kText + "stray bytes after the text");
  EXPECT_EQ(Packet().size(),
            HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP", kText, 0).size());
  std::filesystem::remove(board.Out("OUT.PKT"));
  // With no text at all the copy loop never runs, and the added NUL is the whole text.
  Append(Message(0), "");
  EXPECT_EQ(Packet(), HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP",
                                 std::string(1, '\0'), 0));
  std::filesystem::remove(board.Out("OUT.PKT"));
  std::string long_text(3000, 'x');
  Append(Message(0), long_text);
  EXPECT_EQ(Packet(),
            HandPacked("Bob Reader", "Ann Sender", "C:\\FILES\\REPORT.ZIP", long_text + '\0', 0));
}

TEST_F(PacketTest, OnlyPrivateFileAttachesAreListed) {
  Append(Message(kAttributeFileAttached), kText);
  EXPECT_EQ(AttachList(), "");
  // Both attribute bits are needed: of the three messages only this one adds a line, and the plain
  // private one after it adds none.
  Append(Message(kAttributePrivate | kAttributeFileAttached), kText);
  Append(Message(kAttributePrivate), kText);
  EXPECT_EQ(AttachList(), "C:\\FILES\\REPORT.ZIP\r\n");
}

// A file attach with nowhere to list it is refused before anything is written: the packet
// never holds a message whose file is not sent along.
TEST_F(PacketTest, AFileAttachWithoutAnAttachListIsRefusedAndWritesNothing) {
  // The closing pair is there to be overwritten, so a header written before the refusal would
  // change these bytes.
  const std::string start = std::string(58, 'H') + std::string(2, '\0');
  WriteFile(board.Out("OUT.PKT"), start);
  WriteFile(board.Out("1.MSG"),
            Message(kAttributePrivate | kAttributeFileAttached).ToRecord() + kText);
  toolkit::Files& files = board.files();
  toolkit::BoardFile message = files.OpenFile("C:\\KOVA\\OUT\\1.MSG", toolkit::FileMode::kBinary,
                                              toolkit::FileAccess::kRead, kStoredMessageNumber);
  message.Seek(191);
  toolkit::BoardFile packet = files.OpenFile("C:\\KOVA\\OUT\\OUT.PKT", toolkit::FileMode::kBinary,
                                             toolkit::FileAccess::kReadWrite, kPacketNumber);
  try {
    // The third member is left out and defaults to a null attach list.
    AppendToPacket({message, packet}, Message(kAttributePrivate | kAttributeFileAttached));
    ADD_FAILURE() << "packed without an attach list";
  } catch (const toolkit::FileError& error) {
    EXPECT_NE(std::string(error.what()).find("1.MSG"), std::string::npos) << error.what();
  }
  // Closed before the packet is read back, so the comparison sees the file as the packer left it.
  packet.Close();
  EXPECT_EQ(Packet(), start);
}

}  // namespace
}  // namespace fido
