/*
 * Packs small stored messages into a packet on a test board and checks what is left on disk, above
 * all after a refusal. The fixture writes the messages into the outbound folder, passes their DOS
 * names to PackStoredMessages and reads the packet back as raw bytes or through ReadPacket. Faults
 * come from the board's file system, which can run out of room or deny an open, or from damaged
 * bytes written over the packet. Tests that provoke a refusal compare the packet byte for byte
 * with what it held before.
 */
#include "fido/packing.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "fido/packet_reader.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::ReadFile;
using testing_support::WriteFile;

const char kPacket[] = "C:\\KOVA\\OUT\\OUT.PKT";
const char kAttachList[] = "C:\\KOVA\\OUT\\ATTACH.LST";

class PackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.gateway().Settings.systemid = "2:250/101";
    board.gateway().Settings.netdir = "C:\\KOVA\\OUT";
  }

  // A stored message OUT\<number>.MSG from Ann to Bob; returns its DOS name.
  std::string Message(int number, int attribute = kAttributePrivate,
                      const std::string& subject = "Hi") {
    StoredMessageHeader h;
    h.FromUser = "Ann";
    h.ToUser = "Bob";
    h.Subject = subject;
    // The text is 19 characters long, and the added NUL makes it exactly the 20 bytes of the date
    // field.
    h.DateTime = std::string("04 Feb 93  13:05:09") + '\0';
    h.OrigZone = 2, h.OrigNet = 250, h.OrigNode = 101;
    h.DestZone = 2, h.DestNet = 250, h.DestNode = 1;
    h.Attribute = static_cast<std::int16_t>(attribute);
    std::string name = std::to_string(number) + ".MSG";
    // The closing NUL is appended as a string of its own, because a NUL inside the literal would
    // be lost in its conversion to std::string.
    WriteFile(board.Out(name), h.ToRecord() + "Text\r" + std::string(1, '\0'));
    return "C:\\KOVA\\OUT\\" + name;
  }

  void Pack(const std::vector<std::string>& messages, bool with_attach_list = false) {
    PackOptions options;
    if (with_attach_list) options.attach_list = kAttachList;
    PackStoredMessages(board.gateway(), kPacket, messages, options);
  }

  std::string Packet() const { return ReadFile(board.Out("OUT.PKT")); }
  std::string AttachList() const { return ReadFile(board.Out("ATTACH.LST")); }

  // The number of messages in the packet, or -1 when it does not read to its closing pair.
  int MessagesInPacket() {
    // Reads through the real file system, not the board's, so that a full disk or a denied open
    // set up there cannot disturb the check.
    std::error_code error;
    auto file = platform::RealFileSystem().Open(board.Out("OUT.PKT"), {}, error);
    if (!file) return -1;
    PacketFault fault;
    std::optional<PacketContents> contents = ReadPacket(*file, fault);
    return contents ? static_cast<int>(contents->messages.size()) : -1;
  }

  bool CopiesLeft() const {
    return std::filesystem::exists(board.Out("OUT.PKT.tmp")) ||
           std::filesystem::exists(board.Out("ATTACH.LST.tmp"));
  }

  FidoBoard board;
};

TEST_F(PackingTest, ANewPacketThenAppendsToTheWholeOne) {
  Pack({});
  EXPECT_FALSE(std::filesystem::exists(board.Out("OUT.PKT")));
  Pack({Message(1), Message(2)});
  ASSERT_EQ(MessagesInPacket(), 2);
  std::string two = Packet();
  Pack({Message(3)});
  EXPECT_EQ(MessagesInPacket(), 3);
  // The last two bytes are the closing pair, which gives way to the third message; everything
  // before it must stay as it was.
  EXPECT_EQ(Packet().substr(0, two.size() - 2), two.substr(0, two.size() - 2));
  EXPECT_FALSE(CopiesLeft());
}

// Each broken packet is refused with the byte where it breaks and left byte-identical. With
// the messages below, the first packed message lies at 58, its to-user name at 92, the
// from-user name at 96, the subject at 100, the text at 103 and the second message at 109.
TEST_F(PackingTest, BrokenPacketsAreRefusedAndLeftAsTheyWere) {
  Pack({Message(1), Message(2)});
  const std::string good = Packet();
  // Pins the layout the offsets below depend on: 58 + 102 + 2 = 162 bytes. Each message takes 51:
  // 34 bytes of fixed header, Bob and Ann with a NUL each (4 + 4), Hi with its NUL (3), and the
  // text with its carriage return and NUL (6).
  ASSERT_EQ(good.size(), 58u + 2 * 51 + 2);
  auto with_word = [&](std::size_t offset, int value) {
    std::string bytes = good;
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t offset;
  };
  // The expected offset is where the damaged item starts, not where the bytes run out. Cut to 94
  // bytes, the packet still holds two letters of the name at 92, and 92 is reported; cut to 70, it
  // breaks inside the message's fixed header and reports 58.
  const Case cases[] = {
      {"cut inside the packet header", good.substr(0, 30), 0},
      {"the packet header alone", good.substr(0, 58), 58},
      {"cut inside a packed message header", good.substr(0, 70), 58},
      {"cut inside the to-user name", good.substr(0, 94), 92},
      {"cut inside the from-user name", good.substr(0, 98), 96},
      {"cut inside the subject", good.substr(0, 101), 100},
      {"cut inside the text", good.substr(0, 105), 103},
      {"cut after the text's NUL", good.substr(0, 109), 109},
      {"cut inside the second message", good.substr(0, 120), 109},
      {"no closing pair", good.substr(0, good.size() - 2), good.size() - 2},
      {"half a closing pair", good.substr(0, good.size() - 1), good.size() - 2},
      {"a packet of another type", with_word(18, 3), 18},
      {"a message of type 101", with_word(109, 101), 109},
      {"bytes after the closing pair", good + "xy", good.size()},
  };
  const std::string message = Message(3);
  for (const Case& c : cases) {
    WriteFile(board.Out("OUT.PKT"), c.bytes);
    try {
      Pack({message});
      ADD_FAILURE() << c.what << ": packed";
    } catch (const toolkit::FileError& error) {
      std::string text = error.what();
      // The colon after the number is part of the match, so that an expected 10 would not be
      // satisfied by 109.
      EXPECT_NE(text.find("OUT.PKT: not a type-2 packet (byte " + std::to_string(c.offset) + ":"),
                std::string::npos)
          << c.what << ": " << text;
    }
    EXPECT_EQ(Packet(), c.bytes) << c.what;
    EXPECT_FALSE(CopiesLeft()) << c.what;
  }
}

// Whatever byte the disk fills at, the packet and the attach list are either both as they
// were or both hold everything new.
TEST_F(PackingTest, AFullDiskLeavesPacketAndAttachListAsTheyWere) {
  const std::string attach_subject = "C:\\KOVA\\OUT\\SEG.ZIP";
  // These are stored before the disk is limited, so the shortage strikes packing alone. Only
  // message 3 attaches a file, hence the single new line in the list.
  const std::vector<std::string> messages = {
      Message(2), Message(3, kAttributePrivate | kAttributeFileAttached, attach_subject),
      Message(4)};
  Pack({Message(1)}, true);
  const std::string packet_before = Packet(), attach_before = AttachList();
  bool packed = false;
  // Each round allows one byte more than the last, starting from none, so the disk fills at each
  // point in turn until a run fits. The bound of 4096 ends the loop if none does, and
  // ASSERT_TRUE(packed) then fails.
  for (std::int64_t room = 0; !packed && room < 4096; ++room) {
    WriteFile(board.Out("OUT.PKT"), packet_before);
    WriteFile(board.Out("ATTACH.LST"), attach_before);
    board.file_system().FillDiskAfter(room);
    try {
      Pack(messages, true);
      packed = true;
    } catch (const toolkit::FileError&) {
      // The limit is lifted before the files are examined; the call after the try block does this
      // for the round that succeeds.
      board.file_system().FillDiskAfter(-1);
      ASSERT_EQ(Packet(), packet_before) << room;
      ASSERT_EQ(AttachList(), attach_before) << room;
    }
    board.file_system().FillDiskAfter(-1);
    ASSERT_FALSE(CopiesLeft()) << room;
  }
  ASSERT_TRUE(packed);
  EXPECT_EQ(MessagesInPacket(), 4);
  EXPECT_EQ(AttachList(), attach_before + attach_subject + "\r\n");
}

// A list that cannot be written leaves the message unpacked, so that packing it again once
// the list is writable packs it once.
TEST_F(PackingTest, AnAttachListThatCannotBeWrittenPacksNothing) {
  const std::string attach = "C:\\KOVA\\OUT\\SEG.ZIP";
  Pack({Message(1)});
  const std::string before = Packet();
  const std::string message = Message(2, kAttributePrivate | kAttributeFileAttached, attach);
  board.file_system().DenyOpen("ATTACH");
  EXPECT_THROW(Pack({message}, true), toolkit::FileError);
  EXPECT_EQ(Packet(), before);
  EXPECT_FALSE(std::filesystem::exists(board.Out("ATTACH.LST")));
  board.file_system().DenyOpen("");
  Pack({message}, true);
  EXPECT_EQ(MessagesInPacket(), 2);
  EXPECT_EQ(AttachList(), attach + "\r\n");
  EXPECT_FALSE(CopiesLeft());
}

// While another run writes the packet's copy, a second run refuses and touches neither.
TEST_F(PackingTest, ASecondRunOnTheSamePacketIsRefusedWhileTheFirstWrites) {
  Pack({Message(1)});
  const std::string before = Packet();
  std::error_code error;
  // This handle plays the other run and must stay open during the next Pack. Exclusive creation
  // also fails if the first Pack left its copy behind.
  auto held = board.file_system().Open(
      board.Out("OUT.PKT.tmp"),
      {.access = platform::Access::kReadWrite, .create = true, .exclusive = true}, error);
  ASSERT_NE(held, nullptr) << error.message();
  try {
    Pack({Message(2)});
    ADD_FAILURE() << "packed";
  } catch (const toolkit::FileError& e) {
    EXPECT_NE(std::string(e.what()).find("another run is writing it"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Packet(), before);
  // The copy belongs to the other run, so the refused one must not clear it away as a leftover.
  EXPECT_TRUE(std::filesystem::exists(board.Out("OUT.PKT.tmp")));
  // Closing the handle is all the test does to free the packet. It does not delete the copy
  // itself, so the next Pack has to succeed without that help.
  held.reset();
  Pack({Message(2)});
  EXPECT_EQ(MessagesInPacket(), 2);
  EXPECT_FALSE(CopiesLeft());
}

// Message 2 needs no attach list and stands first, so the unchanged packet shows that refusing
// message 3 holds back the whole call, not just that message.
TEST_F(PackingTest, AFileAttachWithoutAttachListIsRefusedBeforeAnythingIsPacked) {
  Pack({Message(1)});
  const std::string before = Packet();
  EXPECT_THROW(Pack({Message(2), Message(3, kAttributePrivate | kAttributeFileAttached,
                                         "C:\\KOVA\\OUT\\SEG.ZIP")}),
               AttachListMissing);
  EXPECT_EQ(Packet(), before);
  EXPECT_FALSE(CopiesLeft());
}

// The test creates none of the ZIP files, so the names alone are judged. Case is ignored and
// subfolders count as inside, but the folder itself, a folder whose name merely begins the same
// (OUTSIDE) and a bare file name are refused. So is a path with .. in it, even where it leads back
// inside, as SUB\..\SEG.ZIP does.
TEST_F(PackingTest, FilesAreAttachedOnlyFromTheAllowedFolders) {
  std::filesystem::create_directories(board.Out("SUB"));
  struct Case {
    std::vector<std::string> attachdir;
    std::string subject;
    std::string refused;
  };
  const std::vector<std::string> by_default;
  // Setting attachdir replaces the default folder and does not add to it: OUT\SEG.ZIP passes by
  // default but is refused with this list.
  const std::vector<std::string> areas = {"C:\\KOVA\\AREAS"};
  const Case cases[] = {
      {by_default, "C:\\KOVA\\OUT\\SEG.ZIP", ""},
      {by_default, "c:\\kova\\out\\seg.zip", ""},
      {by_default, "C:\\KOVA\\OUT\\SUB\\SEG.ZIP", ""},
      {by_default, "C:\\KOVA\\OUT\\A.ZIP  C:\\KOVA\\OUT\\B.ZIP", ""},
      {by_default, "C:\\KOVA\\AREAS\\X.ZIP", "C:\\KOVA\\AREAS\\X.ZIP"},
      {by_default, "C:\\KOVA\\OUT\\A.ZIP C:\\KOVA\\NET\\net.2", "C:\\KOVA\\NET\\net.2"},
      {by_default, "C:\\KOVA\\OUT\\..\\NET\\net.2", "C:\\KOVA\\OUT\\..\\NET\\net.2"},
      {by_default, "C:\\KOVA\\OUT\\SUB\\..\\SEG.ZIP", "C:\\KOVA\\OUT\\SUB\\..\\SEG.ZIP"},
      {by_default, "..\\SEG.ZIP", "..\\SEG.ZIP"},
      {by_default, "/etc/passwd", "/etc/passwd"},
      {by_default, "\\etc\\passwd", "\\etc\\passwd"},
      {by_default, "C:\\KOVA\\OUTSIDE\\X.ZIP", "C:\\KOVA\\OUTSIDE\\X.ZIP"},
      {by_default, "C:\\KOVA\\OUT", "C:\\KOVA\\OUT"},
      {by_default, "Q:\\SEG.ZIP", "Q:\\SEG.ZIP"},
      {by_default, "SEG.ZIP", "SEG.ZIP"},
      {areas, "C:\\KOVA\\AREAS\\X.ZIP", ""},
      {areas, "C:\\KOVA\\OUT\\SEG.ZIP", "C:\\KOVA\\OUT\\SEG.ZIP"},
  };
  for (const Case& c : cases) {
    board.gateway().Settings.attachdir = c.attachdir;
    EXPECT_EQ(RefusedAttachment(board.gateway(), c.subject), c.refused) << c.subject;
  }
}

TEST_F(PackingTest, AFileAttachFromElsewhereIsRefusedNamingTheMessage) {
  Pack({Message(1)}, true);
  const std::string before = Packet();
  const std::string message = Message(2, kAttributePrivate | kAttributeFileAttached, "/etc/passwd");
  try {
    Pack({Message(3), message}, true);
    ADD_FAILURE() << "packed";
  } catch (const toolkit::FileError& error) {
    EXPECT_NE(std::string(error.what()).find(message + ": attaches /etc/passwd"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(Packet(), before);
  EXPECT_EQ(AttachList(), "");
  EXPECT_FALSE(CopiesLeft());
}

TEST_F(PackingTest, AnAttachedNameHoldingAControlByteIsRefusedNamingTheMessage) {
  struct Case {
    std::string subject;
    std::string byte;
  };
  const Case cases[] = {
      {"C:\\KOVA\\OUT\\x\r\n/etc/shadow", "control byte 13 at subject byte 14"},
      {"C:\\KOVA\\OUT\\x\n/etc/shadow", "control byte 10 at subject byte 14"},
      {"C:\\KOVA\\OUT\\A.ZIP\tC:\\KOVA\\NET\\net.2", "control byte 9 at subject byte 18"},
      {"C:\\KOVA\\OUT\\A\x7F.ZIP", "control byte 127 at subject byte 14"},
  };
  Pack({Message(1)}, true);
  const std::string before = Packet();
  for (const Case& c : cases) {
    const std::string message = Message(2, kAttributePrivate | kAttributeFileAttached, c.subject);
    try {
      Pack({Message(3), message}, true);
      ADD_FAILURE() << "packed " << c.subject;
    } catch (const toolkit::FileError& error) {
      EXPECT_NE(
          std::string(error.what()).find(message + ": the attached file names hold " + c.byte),
          std::string::npos)
          << error.what();
    }
    EXPECT_EQ(Packet(), before) << c.subject;
    EXPECT_EQ(AttachList(), "") << c.subject;
    EXPECT_FALSE(CopiesLeft()) << c.subject;
  }
}

}  // namespace
}  // namespace fido
