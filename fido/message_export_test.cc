/*
 * Runs host messages through ExportMessage into the netdir of a scratch board and compares the
 * stored file byte by byte. The fixture holds one board, one host header and the results of the
 * last export. Its Export writes the text, exports it, reads the file back and masks the random
 * serial so that whole bodies can be compared. A test picks the kind of message by setting the
 * base name before it calls Export. The later tests put files in the way, such as taken numbers, a
 * leftover temporary file or a link, and the last three call the number search directly.
 */
#include "fido/message_export.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fido/fido_test_board.h"
#include "fido/own_files.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::ReadFile;
using testing_support::WriteFile;

// The header keeps its state between exports in one test, and ExportMessage itself rewrites its
// names and subject without colour codes, so a second Export starts from what the first one left.
class MessageExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Gateway& g = board.gateway();
    // Zone 2 and no point: with the destination 2:250/1 the messages carry no INTL, FMPT or TOPT
    // line unless a test changes one of the addresses.
    g.Settings.systemid = "2:250/7";
    g.Settings.netdir = "C:\\KOVA\\OUT\\";
    AreaEntry chat;
    chat.AreaTag = FidoBoard::Field("FIDO_CHAT") + std::string(40, ' ');
    // The export compares this name with the host header's without trimming either, so the
    // trailing blank is part of the match.
    chat.BaseName = "GENERAL ";
    g.AreaTable.push_back(chat);
    // The expected SEEN-BY lines name 250/1 and 23/45 from this list; the point 2:250/2.5 is left
    // out of them.
    WriteFile(board.Area("GENERAL.NET"), "2=1 2:250/1 2:250/2.5 1:23/45\r\n");
    // The literal is split because a hex escape takes in the hex digits that follow it: \x031 in
    // one piece would be a single character.
    host.SetFromUser(
        "Ann \x03"
        "1Sender");
    host.SetToUser("Bob Reader");
    host.SetDestinationAddress("2:250/1");
    host.SetSubject("Greetings");
    host.SetReadCount(3);
  }

  // Exports `host` with `text` and returns the file's bytes, the message identifier replaced
  // by "<id>" after checking its form.
  std::string Export(const std::string& text) {
    WriteFile(board.Out("host.txt"), text);
    host.SetTextLength(static_cast<std::int32_t>(text.size()));
    toolkit::BoardFile host_text = OpenHostText();
    name = ExportMessage(board.gateway(), host_text, host, written);
    std::string bytes = ReadFile(board.files().HostPath(name, "read"));
    // The header takes the first 190 bytes; masking works on the text behind it, so a match can't
    // fall into the binary fields.
    std::string body = bytes.substr(190);
    // "MSGID: <address> <serial>\r": the serial is eight hex digits and is masked.
    std::size_t id = body.find("MSGID: ");
    if (id != std::string::npos) {
      // Starts behind the blank of "MSGID: " (7 characters), so the blank found is the one between
      // address and serial.
      std::size_t serial = body.find(' ', id + 7);
      std::size_t end = body.find('\r', serial);
      if (serial != std::string::npos && end != std::string::npos) {
        ++serial;
        std::string digits = body.substr(serial, end - serial);
        EXPECT_EQ(digits.size(), 8u);
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
        // The serial is 268435456 (hexadecimal 10000000) plus the seconds of the day plus a random
        // number below 1000000. The sum added stays under 1.1 million, so the first digit remains
        // 1 and the length eight.
        EXPECT_EQ(digits[0], '1');
        body.replace(serial, digits.size(), "<id>");
      }
    }
    return bytes.substr(0, 190) + body;
  }

  // Holds channel 1 for as long as the caller keeps the handle; the export asks for the lowest
  // free channel for its own file.
  toolkit::BoardFile OpenHostText() {
    return board.files().OpenFile("C:\\KOVA\\OUT\\host.txt", toolkit::FileMode::kBinary,
                                  toolkit::FileAccess::kRead, 1);
  }

  FidoBoard board;
  HostMessageHeader host;
  StoredMessageHeader written;
  std::string name;
};

TEST_F(MessageExportTest, AnEchoMessageHasEveryPartInOrder) {
  host.SetBaseName("GENERAL");
  std::string bytes = Export(
      "Hello\r\nWorld\x03"
      "4!\r\n");
  EXPECT_EQ(name, "C:\\KOVA\\OUT\\1.MSG");
  StoredMessageHeader h = StoredMessageHeader::FromRecord(bytes);
  // The stored name fields are 36 bytes wide, so ten letters leave 26 NULs; the subject field is
  // 72 wide, 9 + 63.
  EXPECT_EQ(h.FromUser, "Ann Sender" + std::string(26, '\0'));
  EXPECT_EQ(h.ToUser, "Bob Reader" + std::string(26, '\0'));
  EXPECT_EQ(h.Subject, "Greetings" + std::string(63, '\0'));
  EXPECT_EQ(h.DateTime, std::string("04 Feb 93  13:05:09") + '\0');
  EXPECT_EQ(h.TimesRead, 3);
  EXPECT_EQ(h.Attribute, kAttributeKillSent);
  EXPECT_EQ(h.OrigZone, 2);
  EXPECT_EQ(h.OrigNet, 250);
  EXPECT_EQ(h.OrigNode, 7);
  EXPECT_EQ(h.DestNode, 1);
  EXPECT_EQ(h.Cost, 0);
  // The text already ends with CR, so a single CR makes the blank line before the tear line. The
  // line feeds and the colour code \x03 with its digit are gone.
  EXPECT_EQ(bytes.substr(190),
            "AREA:FIDO_CHAT\r"
            "\x01MSGID: 2:250/7 <id>\r"
            "\x01PID: KFIDO 5.60.01\r"
            "Hello\rWorld!\r"
            "\r--- KFIDO 5.60.01\r"
            " * Origin: Harbour Lights BBS (2:250/7)\r"
            "SEEN-BY: 250/7 250/1 23/45\r"
            "\x01PATH: 250/7\r"
            "\r\n\r\n" +
                std::string(1, '\0'));
  EXPECT_EQ(written.ToRecord(), bytes.substr(0, 190));
  // The caller's header is changed too: the colour code is stripped from the sender, and the field
  // is padded again to its full width.
  EXPECT_EQ(host.FromUser(), FidoBoard::Field("Ann Sender"));
}

// A base name that is none of the three special ones counts as an echo message, hence the
// attribute 128 for kill-sent alone. The area loops then find no match and add nothing.
TEST_F(MessageExportTest, AnEchoMessageOfNoKnownAreaHasNoAreaSeenByOrPath) {
  host.SetBaseName("LOCAL");
  std::string bytes = Export("Hi");
  EXPECT_EQ(StoredMessageHeader::FromRecord(bytes).Attribute, 128);
  EXPECT_EQ(bytes.substr(190),
            "\x01MSGID: 2:250/7 <id>\r\x01PID: KFIDO 5.60.01\rHi\r"
            "\r--- KFIDO 5.60.01\r * Origin: Harbour Lights BBS (2:250/7)\r\r\n\r\n" +
                std::string(1, '\0'));
}

TEST_F(MessageExportTest, AnEmailWithFlagsAndAnAttachedFile) {
  host.SetBaseName("EMAIL");
  host.SetToUser(
      "Bob \x03"
      "2Reader +C +f");
  host.SetAttachedFileName("REPORT.ZIP");
  host.SetAttachedFilePath("C:\\FILES\\REPORT.ZIP");
  host.SetDestinationAddress("1:23/45.6");
  std::string bytes = Export("");
  StoredMessageHeader h = StoredMessageHeader::FromRecord(bytes);
  // 385 is private 1, kill-sent 128 and local 256; +C adds 2, +f adds 2048 and the attached file
  // 16. The flags are recognised in either case.
  EXPECT_EQ(h.Attribute, 385 + 2 + 2048 + 16);
  EXPECT_EQ(TextBeforeNul(h.ToUser), "Bob Reader");
  EXPECT_EQ(host.ToUser(), FidoBoard::Field("Bob Reader"));
  EXPECT_EQ(TextBeforeNul(h.Subject), "C:\\FILES\\REPORT.ZIP");
  EXPECT_EQ(h.DestZone, 1);
  EXPECT_EQ(h.DestPoint, 6);
  // The attached path has taken the subject field, so the real subject opens the text, underlined
  // to its own length. Zones 1 and 2 differ, so INTL appears with the bare nodes, and point 6
  // travels in TOPT.
  EXPECT_EQ(bytes.substr(190),
            "Greetings\r=========\r\r"
            "\x01MSGID: 2:250/7 <id>\r\x01PID: KFIDO 5.60.01\r"
            "\x01TOPT 6\r\x01INTL 1:23/45 2:250/7\r"
            "\r--- KFIDO 5.60.01\r * Origin: Harbour Lights BBS (2:250/7)\r\r\n\r\n" +
                std::string(1, '\0'));
}

// Two exports in one test: the second goes on from the number the first left in MessageNumber and
// becomes 2.MSG. The receipt's 8577 is 385 + 8192, the archive's 401 is 385 + 16. An archive gets
// neither tear line nor origin line.
TEST_F(MessageExportTest, ReturnReceiptsAndMailArchives) {
  host.SetBaseName("ONELINE");
  std::string receipt = Export("");
  EXPECT_EQ(StoredMessageHeader::FromRecord(receipt).Attribute, 8577);
  EXPECT_NE(receipt.find("\x01PID: KFIDO 5.60.01\rHas read the this message.\r\r---"),
            std::string::npos);

  host.SetBaseName("ARCMAIL");
  host.SetSubject("C:\\OUT\\00FA0001.MO0");
  std::string archive = Export("");
  EXPECT_EQ(name, "C:\\KOVA\\OUT\\2.MSG");
  EXPECT_EQ(StoredMessageHeader::FromRecord(archive).Attribute, 401);
  EXPECT_EQ(archive.substr(190),
            "\x01MSGID: 2:250/7 <id>\r\x01PID: KFIDO 5.60.01\r\x01"
            "FLAGS TFS\r"
            "\r\n\r\n" +
                std::string(1, '\0'));
}

TEST_F(MessageExportTest, APointSystemWritesFmptAndNoPath) {
  board.gateway().Settings.systemid = "2:250/7.3";
  host.SetBaseName("GENERAL");
  std::string bytes = Export("x\r");
  EXPECT_EQ(StoredMessageHeader::FromRecord(bytes).OrigPoint, 3);
  EXPECT_NE(bytes.find("\x01"
                       "FMPT 3\r"),
            std::string::npos);
  EXPECT_EQ(bytes.find("INTL"), std::string::npos);
  EXPECT_EQ(bytes.find("PATH"), std::string::npos);
  // A system that is itself a point isn't listed in SEEN-BY, so the line starts with the first
  // link instead of 250/7.
  EXPECT_NE(bytes.find("SEEN-BY: 250/1 23/45\r"), std::string::npos);
}

TEST_F(MessageExportTest, ColourCodesAcrossBlocksGoWhole) {
  host.SetBaseName("LOCAL");
  // In blocks of 2048 bytes the first ends on \x03, so CopyText reads one byte more, the 7, and
  // strips the pair whole. The \x03 at the very end has no byte after it and becomes a blank,
  // which is why the expected text ends in "d ".
  std::string text = std::string(2047, 'a') +
                     "\x03"
                     "7b\n" +
                     std::string(2046, 'c') +
                     "\x04"
                     "Xd\x03";
  std::string bytes = Export(text);
  std::string expected = std::string(2047, 'a') + "b" + std::string(2046, 'c') + "d ";
  EXPECT_NE(bytes.find("PID: KFIDO 5.60.01\r" + expected + "\r\r--- "), std::string::npos);
  // The search skips the header, where the read count of 3 is stored as a byte of that value.
  EXPECT_EQ(bytes.find('\x03', 190), std::string::npos);
}

// The trailer starts with a CR when the last block written does not end with one. A last
// block that held only a line feed is still the last block: it ends with no CR.
TEST_F(MessageExportTest, TheTrailerAddsACrAfterALastBlockWithoutOne) {
  host.SetBaseName("LOCAL");
  const std::string full(2047, 'x');
  struct Case {
    std::string text;
    std::string before_tear_line;
  };
  // With 2048-byte blocks, full + CR fills one block exactly, and two CRs precede the tear line.
  // One line feed more makes a second block that is empty once stripped, so the trailer adds its
  // own CR and there are three.
  const Case cases[] = {
      {"abc\r\n", "\rabc\r\r--- "},
      {"abc", "\rabc\r\r--- "},
      {"", "PID: KFIDO 5.60.01\r\r--- "},
      {full + "\r", full + "\r\r--- "},
      {full + "\r\n", full + "\r\r\r--- "},
      {full + "\r\n\n", full + "\r\r\r--- "},
      {full + "\r" + "\n" + std::string(2048, '\n'), full + "\r\r\r--- "},
      {full + "\ry\n", full + "\ry\r\r--- "},
  };
  for (const Case& c : cases) {
    std::string bytes = Export(c.text);
    EXPECT_NE(bytes.find(c.before_tear_line), std::string::npos)
        << c.text.size() << " bytes: " << bytes.substr(bytes.size() - 60);
  }
}

TEST_F(MessageExportTest, NulBytesInTheTextBecomeBlanks) {
  host.SetBaseName("LOCAL");
  // The length is given because a plain literal would end at its first NUL.
  std::string bytes = Export(std::string("a\0b\r", 4));
  EXPECT_NE(bytes.find("\ra b\r\r--- "), std::string::npos);
  // The closing NUL must be the first one in the text: the import takes the text to end there.
  EXPECT_EQ(bytes.find('\0', 190), bytes.size() - 1);
}

TEST_F(MessageExportTest, ATextLengthBeyondTheFileCopiesOnlyTheTextThatIsThere) {
  // A header cut short or garbled claims more text than follows it: what the file holds is
  // copied, and the message is not padded out with blanks up to the claimed length.
  host.SetBaseName("LOCAL");
  const std::string text = "Short text\r";
  // The second round starts the text behind 582 other bytes, so the limit has to come from what is
  // left after the current place, not from the length of the file. Export isn't used because it
  // would set the true text length.
  for (std::int64_t start : {1, 583}) {
    WriteFile(board.Out("host.txt"), std::string(static_cast<std::size_t>(start - 1), 'h') + text);
    host.SetTextLength(100000);
    toolkit::BoardFile host_text = OpenHostText();
    host_text.Seek(start);
    name = ExportMessage(board.gateway(), host_text, host, written);
    std::string bytes = ReadFile(board.files().HostPath(name, "read"));
    EXPECT_NE(bytes.find("PID: KFIDO 5.60.01\r" + text + "\r--- "), std::string::npos) << start;
    EXPECT_LT(bytes.size(), 1000u) << start;
  }
}

// Another program (an unpack) moves a message in under the number the export found free just
// before the export writes: its message stays as it was, and the export takes the next number.
TEST_F(MessageExportTest, AMessageMovedInMeanwhileIsNeitherOverwrittenNorRemoved) {
  host.SetBaseName("LOCAL");
  const std::string unpacked = "unpacked message";
  for (bool full_disk : {false, true}) {
    std::filesystem::remove_all(board.Out(""));
    std::filesystem::create_directories(board.Out(""));
    // Without this the second round would search from 3 on and never meet 1.MSG.
    board.gateway().MessageNumber = 0;
    bool moved_in = false;
    board.file_system().BeforeOpen(
        [&](const std::filesystem::path& path, const platform::OpenOptions& options) {
          if (moved_in || !options.create || path.parent_path() != board.Out("").parent_path())
            return;
          // Set before the write, so the hook acts once in a round.
          moved_in = true;
          WriteFile(board.Out("1.MSG"), unpacked);
          // 100 bytes are fewer than the 190 of the header, so the message can't be written whole.
          if (full_disk) board.file_system().FillDiskAfter(100);
        });
    try {
      Export("Hello\r\n");
      EXPECT_FALSE(full_disk);
      EXPECT_EQ(name, "C:\\KOVA\\OUT\\2.MSG");
    } catch (const toolkit::FileError& error) {
      EXPECT_TRUE(full_disk) << error.what();
    }
    // The hook refers to locals of this round and must be gone before they are.
    board.file_system().BeforeOpen({});
    board.file_system().FillDiskAfter(-1);
    EXPECT_TRUE(moved_in);
    EXPECT_EQ(ReadFile(board.Out("1.MSG")), unpacked) << full_disk;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(board.Out(""))) {
      left.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no fixed order.
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        full_disk ? std::vector<std::string>{"1.MSG", "host.txt"}
                  : std::vector<std::string>{"1.MSG", "2.MSG", "host.txt"};
    EXPECT_EQ(left, expected) << full_disk;
  }
}

// What stands under the run's temporary name: a file a dead run of ours left is removed and
// the export goes on; a link is refused, naming it, and nothing is written through it.
TEST_F(MessageExportTest, WhatStandsUnderTheTemporaryNameIsRemovedOrRefused) {
  host.SetBaseName("LOCAL");
  // The name depends on the process, and the test runs in the same one as the export, so both
  // arrive at the same file.
  const std::filesystem::path temporary =
      TemporaryOfThisRun(board.Out("").parent_path(), kExportTemporaryPrefix);
  const std::filesystem::path target = board.Main() / "elsewhere.txt";
  for (bool link : {false, true}) {
    std::filesystem::remove_all(board.Out(""));
    std::filesystem::create_directories(board.Out(""));
    WriteFile(target, "not a message");
    if (link) {
      std::filesystem::create_symlink(target, temporary);
    } else {
      WriteFile(temporary, "cut short by a kill");
    }
    try {
      Export("Hello\r\n");
      EXPECT_FALSE(link);
      EXPECT_EQ(name, "C:\\KOVA\\OUT\\1.MSG");
      EXPECT_FALSE(std::filesystem::exists(temporary));
    } catch (const toolkit::FileError& error) {
      EXPECT_TRUE(link) << error.what();
      EXPECT_NE(std::string(error.what()).find(temporary.filename().string()), std::string::npos)
          << error.what();
      // The refusal comes from opening the file, before the guard that deletes an unfinished
      // message exists, so the link stays.
      EXPECT_TRUE(std::filesystem::is_symlink(temporary));
    }
    EXPECT_EQ(ReadFile(target), "not a message") << link;
  }
}

// Numbers 1 to 5 are taken; the fifth hit moves on to 6 and doubles the step. With 6 taken as well
// the next try is 6 + 2 = 8.
TEST_F(MessageExportTest, NextMessageNumberProbesInGrowingSteps) {
  for (int n = 1; n <= 5; ++n) WriteFile(board.Out(std::to_string(n) + ".MSG"), "x");
  EXPECT_EQ(NextMessageNumber(board.gateway()), 6);
  WriteFile(board.Out("6.MSG"), "x");
  // The first call left 6 here, and the search would otherwise begin at 7.
  board.gateway().MessageNumber = 0;
  EXPECT_EQ(NextMessageNumber(board.gateway()), 8);
  EXPECT_EQ(board.gateway().MessageNumber, 8);
  EXPECT_EQ(board.Trace().find("\\7.MSG"), std::string::npos) << "7 is never probed";
}

TEST_F(MessageExportTest, AZeroLengthMessageFileIsDeletedAndItsNumberReused) {
  WriteFile(board.Out("1.MSG"), "");
  EXPECT_EQ(NextMessageNumber(board.gateway()), 1);
  EXPECT_FALSE(std::filesystem::exists(board.Out("1.MSG")));
}

// 32767 + 1 is out of range, so the search begins at 1. In the second part it begins at 32767,
// finds it taken, wraps to 1, finds that taken too and ends at 2.
TEST_F(MessageExportTest, NumbersPast32767WrapToOne) {
  board.gateway().MessageNumber = 32767;
  EXPECT_EQ(NextMessageNumber(board.gateway()), 1);
  WriteFile(board.Out("32767.MSG"), "x");
  WriteFile(board.Out("1.MSG"), "x");
  board.gateway().MessageNumber = 32766;
  EXPECT_EQ(NextMessageNumber(board.gateway()), 2);
}

}  // namespace
}  // namespace fido
