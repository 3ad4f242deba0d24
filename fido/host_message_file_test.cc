#include "fido/host_message_file.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "fido/host_message_format.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::ReadFile;
using testing_support::WriteFile;

std::string HostMessage(const std::string& to, const std::string& text) {
  HostMessageHeader h;
  h.SetFromUser("Ann Sender");
  h.SetToUser(to);
  h.SetDestinationAddress("2:250/1");
  h.SetSubject("Greetings");
  h.SetBaseName("EMAIL");
  h.SetReadCount(0);
  // Counts the text alone, without the 582-byte header: "one\r\n" gives 5, so the next message
  // starts 587 bytes further on.
  h.SetTextLength(static_cast<std::int32_t>(text.size()));
  return h.record + text;
}

std::vector<std::string> StoredMessagesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // Leaves out host.dat, which lies in the same folder.
    if (entry.path().extension() == ".MSG") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class HostMessageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board.gateway().Settings.systemid = "2:250/101";
    board.gateway().Settings.netdir = "C:\\KOVA\\OUT";
    WriteFile(board.Out("host.dat"), HostMessage("Bob", "one\r\n") +
                                         HostMessage("Cy", std::string(3000, 'c') + "\r\n") +
                                         HostMessage("Dee", "three\r\n"));
  }
  FidoBoard board;
};

// Whatever byte the disk fills at, the export leaves all three messages whole or none.
TEST_F(HostMessageFileTest, AFullDiskLeavesAllMessagesOrNone) {
  std::vector<std::string> whole;
  for (std::int64_t room = 0; whole.empty() && room < 8000; room += 7) {
    // Each attempt numbers from 1 again, so the run that succeeds must yield 1.MSG to 3.MSG.
    board.gateway().MessageNumber = 0;
    board.file_system().FillDiskAfter(room);
    try {
      whole = ExportHostMessageFiles(board.gateway(), {"C:\\KOVA\\OUT\\host.dat"});
    } catch (const toolkit::FileError&) {
      board.file_system().FillDiskAfter(-1);
      ASSERT_EQ(StoredMessagesIn(board.Out("")), std::vector<std::string>{}) << room;
    }
    board.file_system().FillDiskAfter(-1);
  }
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(StoredMessagesIn(board.Out("")), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  // The line feed is dropped on export, so the text's own CR is followed by just the one CR before
  // the tear line.
  EXPECT_NE(ReadFile(board.Out("2.MSG")).find(std::string(3000, 'c') + "\r\r--- "),
            std::string::npos);
}

// The hand-off to a list: the messages go into the list and the host file goes, in that order.
// A run that stops between the two (here its removal of the host file is refused, as a kill
// would leave it) keeps its journal, and the next run finishes the hand-off: the host file is
// removed and not exported again, the list holds each message once.
TEST_F(HostMessageFileTest, AHandOffCutShortAfterTheListIsFinishedByTheNextRun) {
  const std::filesystem::path list = board.Main() / "out.lst";
  const std::filesystem::path host = board.Out("host.dat");
  ExportOptions options{.list = list, .patience = std::chrono::milliseconds(0)};
  std::string refusal;
  board.file_system().DenyRemove("host.dat");
  EXPECT_THROW(ExportHostMessageFiles(board.gateway(), {host.string()}, options, refusal),
               toolkit::FileError);
  board.file_system().DenyRemove("");
  const std::string listed = ReadFile(list);
  EXPECT_EQ(listed, board.Out("1.MSG").string() + "\n" + board.Out("2.MSG").string() + "\n" +
                        board.Out("3.MSG").string() + "\n");
  EXPECT_TRUE(std::filesystem::exists(board.Out("kova-export.jnl")));
  EXPECT_FALSE(std::filesystem::exists(board.Out("kova-export.bsy")));

  std::optional<ExportReport> next =
      ExportHostMessageFiles(board.gateway(), {host.string()}, options, refusal);
  ASSERT_TRUE(next) << refusal;
  EXPECT_EQ(next->written, std::vector<std::string>{});
  EXPECT_EQ(next->exported_before, std::vector<std::filesystem::path>{host});
  EXPECT_NE(next->takeover.find("finished the export of a killed run: 3 stored messages"),
            std::string::npos)
      << next->takeover;
  EXPECT_FALSE(std::filesystem::exists(host));
  EXPECT_EQ(ReadFile(list), listed);
  EXPECT_EQ(StoredMessagesIn(board.Out("")), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  EXPECT_FALSE(std::filesystem::exists(board.Out("kova-export.jnl")));

  // A new file under the host file's name since is not the one the killed run exported: it
  // stays, and is exported.
  WriteFile(host, HostMessage("Eve", "four\r\n"));
  board.file_system().DenyRemove("host.dat");
  EXPECT_THROW(ExportHostMessageFiles(board.gateway(), {host.string()}, options, refusal),
               toolkit::FileError);
  board.file_system().DenyRemove("");
  WriteFile(host, HostMessage("Fay", "five\r\n"));
  next = ExportHostMessageFiles(board.gateway(), {host.string()}, options, refusal);
  ASSERT_TRUE(next) << refusal;
  EXPECT_EQ(next->written.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(host));
  EXPECT_NE(ReadFile(board.Out("5.MSG")).find("five"), std::string::npos);
}

}  // namespace
}  // namespace fido
