/*
 * Checks the conversion of a stored message's text at two levels. The fixture tests call
 * MeasureImportedBody and ImportMessageBody on text placed at position 191; the last two tests run
 * ImportStoredMessage whole, once against a disk that fills up and once with its file opens
 * traced. The table and long-text tests go through Import, which measures a text, converts it into
 * a fresh host file and returns the bytes after the header. Files are prepared and read back
 * through board.Out, while the code under test opens the same files by their C:\KOVA\OUT names.
 */
#include "fido/message_import.h"

#include <gtest/gtest.h>

#include "fido/address_completion.h"
#include "fido/fido_test_board.h"
#include "fido/file_copy.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::ReadFile;
using testing_support::WriteFile;
using toolkit::FileAccess;
using toolkit::FileMode;

class MessageImportTest : public ::testing::Test {
 protected:
  // The bytes that importing `text` appends after the header, checked against the measure.
  std::string Import(const std::string& text) {
    // The 190 NUL bytes stand in for the .MSG header, so the text starts at 1-based position 191.
    // The closing NUL lies outside `length`, which counts the text alone.
    WriteFile(board.Out("1.MSG"), std::string(190, '\0') + text + std::string(1, '\0'));
    toolkit::Files& files = board.files();
    toolkit::BoardFile stored =
        files.OpenFile("C:\\KOVA\\OUT\\1.MSG", FileMode::kBinary, FileAccess::kRead, 2);
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t measured = MeasureImportedBody(stored, 191, length);
    toolkit::BoardFile host =
        files.OpenFile("C:\\KOVA\\OUT\\HOST.TXT", FileMode::kBinary, FileAccess::kWrite, 5);
    HostMessageHeader header;
    header.SetFromUser("Ann");
    ImportMessageBody(header, stored, host, 191, length);
    // Taken before Close, while the file still has a position; the long-text test checks it.
    after_position = stored.Position();
    stored.Close();
    host.Close();
    std::string written = ReadFile(board.Out("HOST.TXT"));
    EXPECT_EQ(written.substr(0, host_format::kRecordLength), header.record);
    std::string body = written.substr(host_format::kRecordLength);
    EXPECT_EQ(measured, static_cast<std::int32_t>(body.size())) << "measure of: " << text;
    // Opening for writing keeps what the file holds and adds after it, so without the removal the
    // next case of a table would find this case's record and body in front of its own.
    std::filesystem::remove(board.Out("HOST.TXT"));
    return body;
  }
  FidoBoard board;
  std::int64_t after_position = 0;
};

TEST_F(MessageImportTest, ConvertsLinesAndDropsControlLines) {
  struct Case {
    std::string text, body;
  };
  const std::string a80(80, 'a');
  // CR and the soft return 8D each end a line and LF is dropped. Control lines match in capitals
  // only, so area: and Seen-by: stay. Exactly 80 characters are written out at once, so the CR
  // after them ends an empty line. Of 70 w, a space and 20 z, the break takes the place of the
  // space. A control line of 86 characters is cut at 80 and kept, as 80 and 6. The \x01 literals
  // are split because a following F would be read as part of the hex escape.
  const Case cases[] = {
      {"", ""},
      {"one\r\ntwo\rthree\n\rfour", "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {"soft\x8dline\r", "soft\r\nline\r\n"},
      {"AREA:CHAT\r\x01MSGID: 1:1/1 1\rtext\rSEEN-BY: 1/1\r\x01PATH: 1/1\r", "text\r\n"},
      {"area:chat\rSeen-by: x\r", "area:chat\r\nSeen-by: x\r\n"},
      {"\x01"
       "FLAGS end",
       "\x01"
       "FLAGS end\r\n"},  // the last line is not tested
      {a80 + "\r", a80 + "\r\n\r\n"},
      {a80 + "bc\r", a80 + "\r\nbc\r\n"},
      {std::string(70, 'w') + " " + std::string(20, 'z') + "\r",
       std::string(70, 'w') + "\r\n" + std::string(20, 'z') + "\r\n"},
      {"\x01" + std::string(85, 'k') + "\r",
       "\x01" + std::string(79, 'k') + "\r\n" + std::string(6, 'k') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Import(c.text), c.body) << c.text;
}

TEST_F(MessageImportTest, LongTextsKeepEveryLineWithinEightyCharacters) {
  std::string text;
  // Gives 3100 bytes: 2690 of words, 390 spaces and ten CR LF pairs, after words 36, 73 and so on
  // to 369. The stretches between the pairs are far longer than 80 characters, so they have to be
  // wrapped.
  for (int i = 0; i < 400; ++i) text += "word" + std::to_string(i) + (i % 37 == 36 ? "\r\n" : " ");
  std::string body = Import(text);
  std::size_t start = 0, lines = 0;
  while (start < body.size()) {
    std::size_t end = body.find("\r\n", start);
    // Has to stop the test here: with npos, `end + 2` would wrap round to 1 and the loop would
    // start over.
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start, 80u);
    start = end + 2;
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  // Wrapping puts CR LF in place of a space, so with both turned into spaces the words must match
  // one for one. The right ends are trimmed because the text ends in a space and the body in a
  // line end.
  std::string words = body;
  toolkit::ReplaceAll(words, "\r\n", " ");
  std::string expected = text;
  toolkit::ReplaceAll(expected, "\r\n", " ");
  EXPECT_EQ(toolkit::TrimRight(words), toolkit::TrimRight(expected));
  EXPECT_EQ(after_position, 191 + static_cast<std::int64_t>(text.size()));
}

TEST_F(MessageImportTest, AppendsToWhatTheHostFileHolds) {
  WriteFile(board.Out("1.MSG"), std::string(190, '\0') + "hi\r");
  WriteFile(board.Out("HOST.TXT"), "earlier");
  toolkit::Files& files = board.files();
  toolkit::BoardFile stored =
      files.OpenFile("C:\\KOVA\\OUT\\1.MSG", FileMode::kBinary, FileAccess::kRead, 2);
  toolkit::BoardFile host =
      files.OpenFile("C:\\KOVA\\OUT\\HOST.TXT", FileMode::kBinary, FileAccess::kWrite, 5);
  // A header with nothing set is written as a record of spaces, and the length 3 covers just "hi"
  // and its CR.
  ImportMessageBody(HostMessageHeader{}, stored, host, 191, 3);
  stored.Close();
  host.Close();
  EXPECT_EQ(ReadFile(board.Out("HOST.TXT")),
            "earlier" + std::string(host_format::kRecordLength, ' ') + "hi\r\n");
}

}  // namespace
}  // namespace fido

namespace fido {
namespace {

// Whatever byte the disk fills at, the host message file keeps what it held, or gains the
// whole message.
TEST(ImportStoredMessage, AFullDiskLeavesTheHostFileAsItWas) {
  test_board::FidoBoard board;
  const std::string before = std::string(host_format::kRecordLength, 'h') + "an older message\r\n";
  StoredMessageHeader stored;
  stored.FromUser = "Ann";
  stored.ToUser = "Bob";
  stored.Subject = "Hi";
  // The 3000 t have no space to break at, so they become 37 lines of 80 and one of 40, which is 37
  // * 82 + 42 = 3076 bytes of body.
  testing_support::WriteFile(
      board.Out("1.MSG"), stored.ToRecord() + std::string(3000, 't') + "\r" + std::string(1, '\0'));
  bool imported = false;
  // Each round allows 11 bytes more than the last, so the disk fills at successive points of the
  // import until one round has room for all of it.
  for (std::int64_t room = 0; !imported && room < 12000; room += 11) {
    testing_support::WriteFile(board.Out("HOST.DAT"), before);
    board.file_system().FillDiskAfter(room);
    try {
      ImportStoredMessage(board.gateway(), "C:\\KOVA\\OUT\\1.MSG", "C:\\KOVA\\OUT\\HOST.DAT");
      imported = true;
    } catch (const toolkit::FileError&) {
      // Lifted before the check, because a failed ASSERT leaves the test at once and would skip
      // the reset below.
      board.file_system().FillDiskAfter(-1);
      ASSERT_EQ(testing_support::ReadFile(board.Out("HOST.DAT")), before) << room;
    }
    board.file_system().FillDiskAfter(-1);
    ASSERT_FALSE(std::filesystem::exists(board.Out("HOST.DAT.tmp"))) << room;
  }
  // Tells a loop that ended in success from one that ran out of rounds; the checks below need the
  // appended message.
  ASSERT_TRUE(imported);
  std::string after = testing_support::ReadFile(board.Out("HOST.DAT"));
  EXPECT_EQ(after.substr(0, before.size()), before);
  HostMessageHeader added =
      HostMessageHeader::FromRecord(after.substr(before.size(), host_format::kRecordLength));
  // The length in the header must equal the bytes that really follow the new record.
  EXPECT_EQ(added.TextLength(),
            static_cast<std::int32_t>(after.size() - before.size() - host_format::kRecordLength));
  EXPECT_EQ(after.substr(after.size() - 22), std::string(20, 't') + "\r\n");
}

// The import's opens are in the trace as the board's tools read it: the stored message on 2,
// then the host file read and its copy written, each on the lowest number free.
TEST(ImportStoredMessage, TracesTheMessageTheHostFileAndItsCopy) {
  test_board::FidoBoard board;
  StoredMessageHeader stored;
  stored.FromUser = "Ann";
  testing_support::WriteFile(board.Out("1.MSG"), stored.ToRecord() + "hi\r" + std::string(1, '\0'));
  testing_support::WriteFile(board.Out("HOST.DAT"), "");
  board.files().TraceInto("C:\\KOVA\\TRACE.TXT");
  ImportStoredMessage(board.gateway(), "C:\\KOVA\\OUT\\1.MSG", "C:\\KOVA\\OUT\\HOST.DAT");
  // Moves the trace elsewhere, so that TRACE.TXT holds the import's entries alone when it is read.
  board.files().TraceInto("C:\\KOVA\\TRACE2.TXT");
  auto entry = [](const std::string& name, const std::string& access, int number) {
    return "File=" + name + "\r\n    Mode=BINARY\r\n    Access=" + access +
           "\r\n    Number=" + std::to_string(number) + "\r\n    Length=0\r\n";
  };
  // The expected trace names the message by its board path, but the host file and its copy by
  // their host paths. The copy gets number 1 again, so the host file's read must have given it up
  // by then.
  const std::filesystem::path host = board.Out("HOST.DAT");
  EXPECT_EQ(testing_support::ReadFile(board.Main() / "TRACE.TXT"),
            entry("C:\\KOVA\\OUT\\1.MSG", "READ", 2) + entry(host.string(), "READ", 1) +
                entry(ReplacingCopy::CopyOf(host).string(), "WRITE", 1));
}

}  // namespace
}  // namespace fido
