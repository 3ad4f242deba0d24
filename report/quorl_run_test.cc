// End-to-end runs of the report on small built boards.
#include "report/quorl_run.h"

#include <gtest/gtest.h>

#include "tests/board_builder.h"
#include "tests/faulty_file_system.h"
#include "tests/quorl_runner.h"
#include "tests/test_support.h"

namespace report {
namespace {

using testing_support::BoardBuilder;
using testing_support::CrLf;
using testing_support::FileNames;
using testing_support::ReadFile;
using testing_support::RunQuorlOn;
using testing_support::ScopedTempDir;

// Expected reports compare byte for byte with this text in front, so a change to the version, the
// date or the number of trailing blank lines fails each test that builds on it.
const std::string kBanner = CrLf({
    "KOVA Message & File Area Subscription 5.60.01",
    "=============================================",
    "",
    "Area subscription report for KOVA boards, released 4th February 1993",
    "Written for the operators of KOVA boards and their mail networks",
    "Shows which network areas this board and its client nodes carry",
    "Run it from the board's main directory: quorl NETWORKID=<n>",
    "",
    "",
});

// The number comes in already right-aligned to five characters; four blanks and a 66-character
// name make up the 75. The resize pads a short name and would cut a long one: "   10" and "Only
// Here" take 18 characters, so 57 blanks follow.
std::string AreaLine(const std::string& number, const std::string& name) {
  std::string line = number + "    " + name;
  line.resize(75, ' ');
  return line;
}

// Each argument holds whole lines with their line ends, or nothing. An empty section still keeps
// its heading, rule and blank line, so Sections("", "", "") is the body of a report in which no
// area is carried.
std::string Sections(const std::string& only_you, const std::string& both,
                     const std::string& only_clients) {
  return "Message & File Areas Carried Only By You\r\n"
         "----------------------------------------\r\n\r\n" +
         only_you +
         "\r\n\r\nMessage & File Areas Carried By You & Your Clients\r\n"
         "--------------------------------------------------\r\n\r\n" +
         both +
         "\r\n\r\nMessage & File Areas Carried Only By Clients\r\n"
         "--------------------------------------------\r\n\r\n" +
         only_clients;
}

// A board whose own node is 12 on network 1, with clients 5 and 7.
class ReportTest : public ::testing::Test {
 protected:
  // Tests start from this board and override parts of it: a later NetFile(1, ...) has to repeat
  // node= and netdir=, because it stands in for the whole file and the expected paths and "@12"
  // markers depend on both.
  ReportTest() : board_(dir_.path()) {
    board_.Networks({{1, "KovaNet"}, {1, "Second"}, {1, "Third"}})
        .NetFile(1, CrLf({"node=12", "netdir=C:\\KOVA\\NET\\ONE", "client=5", "client=7"}))
        .File("database.cfg", "");  // no local areas until a test adds some
  }
  // Reads the report from network 1's folder. The test that runs network 3 builds its own path
  // instead.
  std::string Report() const { return ReadFile(board_.NetworkFolder() / "quorl.txt"); }

  // Must stay declared before board_, which is built from its path: members are constructed in
  // this order and destroyed in reverse, so the folder outlasts the builder.
  ScopedTempDir dir_;
  BoardBuilder board_;
};

// One sub for each outcome: 10 is local only, 20 is local and in client 5's file, 30 is only in
// client 7's, and 40 is carried by nobody and so must not appear.
TEST_F(ReportTest, SortsSubsIntoTheThreeSections) {
  board_
      .Subslist(CrLf({"Heading line", "", "10                 Only Here", "20                 Both",
                      "30                 Clients Only", "40                 Nobody"}))
      .SubscriptionFile(5, {20})
      .SubscriptionFile(7, {30})
      .Area("LOCAL", CrLf({"1=10", "1=20"}));
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  // An area carried only by the board has no node line under it. In the other sections the node
  // line follows the area, with the board's own @12 after the client.
  EXPECT_EQ(Report(),
            kBanner + Sections(CrLf({AreaLine("   10", "Only Here")}),
                               CrLf({AreaLine("   20", "Both"), "             @5 @12"}),
                               CrLf({AreaLine("   30", "Clients Only"), "             @7"})));
  // A full run leaves only the report behind.
  EXPECT_EQ(FileNames(board_.NetworkFolder()),
            (std::vector<std::string>{"quorl.json", "quorl.txt", "subslist.net", "y0000000.005",
                                      "y0000000.007"}));
  // The same three files as before the run: the open trace, which a fatal end leaves in this
  // folder, must be gone after a good one.
  EXPECT_EQ(FileNames(board_.main()),
            (std::vector<std::string>{"database.cfg", "main.cfg", "syspaths.cfg"}));
  EXPECT_EQ(FileNames(board_.main() / "NET"), (std::vector<std::string>{"net.0", "net.1"}));
}

// A range gives one entry per number, all with its name; leading zeros drop out, so 00105 prints
// as 105; of 123456789 the first five digits count, giving 12345; and 007 without a name prints a
// blank one. Entries keep the list's order, so the two lines for 105 stay apart, each with its own
// name.
TEST_F(ReportTest, ListLinesRangesAndDuplicates) {
  board_
      .Subslist(CrLf({"100-102            Network News", "00105              Chat",
                      "123456789          Nine Digits", " 200               Indented", "007",
                      "5-5                Single Range", "9-8                Downwards",
                      "105                Chat Again"}))
      .SubscriptionFile(5, {100, 101, 102, 12345, 7, 5, 105});
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  // Twelve blanks, then a blank and a marker for each node. The board is expected on 100 to 102
  // although no local area was added: it counts as carrying those three by itself.
  const std::string five_then_own = "             @5 @12";
  EXPECT_EQ(Report(),
            kBanner + Sections("",
                               CrLf({AreaLine("  100", "Network News"), five_then_own,
                                     AreaLine("  101", "Network News"), five_then_own,
                                     AreaLine("  102", "Network News"), five_then_own}),
                               CrLf({AreaLine("  105", "Chat"), "             @5",
                                     AreaLine("12345", "Nine Digits"), "             @5",
                                     AreaLine("    7", ""), "             @5",
                                     AreaLine("    5", "Single Range"), "             @5",
                                     AreaLine("  105", "Chat Again"), "             @5"})));
}

// Client 5 is named twice and 112's file holds sub 50 twice, yet each marker may appear once per
// area. Keywords match in either case and text after the number is ignored. Both entries for 50
// get the same nodes, and 65535 is the largest number a two-byte record holds. The expected order
// has @112 before @5 even though the line CLIENT=5 comes before the plain client=112, so keep the
// order of these lines.
TEST_F(ReportTest, ClientFilesMarkEachSubOncePerNode) {
  board_
      .NetFile(1, CrLf({"node=12", "netdir=C:\\KOVA\\NET\\ONE", "; client=112",
                        "CLIENT=5 and a comment", "client=112", "client=5", "client=77"}))
      .Subslist(CrLf(
          {"50                 Fifty", "65535              Top", "50                 Fifty Again"}))
      .SubscriptionFile(112, {50, 50})
      .SubscriptionFile(5, {0xFFFF, 50})
      .SubscriptionFile(77, {});  // empty: deleted by the existence test
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(Report(),
            kBanner + Sections("", "",
                               CrLf({AreaLine("   50", "Fifty"), "             @112 @5",
                                     AreaLine("65535", "Top"), "             @5",
                                     AreaLine("   50", "Fifty Again"), "             @112 @5"})));
  EXPECT_FALSE(std::filesystem::exists(board_.NetworkFolder() / "y0000000.077"));
}

// Client 5 has 101, so of the range 100-102 that one moves to the shared section while 100 and 102
// stay with the board. Sub 120 is in two local areas but is listed once, and the area without a
// .NET file does not stop the run.
TEST_F(ReportTest, LocalAreasOnlyCountTheirOwnNetworkAndSubs100To102) {
  board_.NetFile(1, CrLf({"node=12", "netdir=C:\\KOVA\\NET\\ONE", "client=12", "client=5"}))
      .Subslist(CrLf({"100-102            News", "120                Mine",
                      "130                Other Net", "140                Shared"}))
      .SubscriptionFile(5, {101, 140})
      .SubscriptionFile(12, {140})
      .Area("ONE", CrLf({"1=120", "3=130", "1=140"}))
      .Area("TWO", CrLf({"1=120"}))
      .Area("MISSING", "");
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(Report(),
            kBanner + Sections(CrLf({AreaLine("  100", "News"), AreaLine("  102", "News"),
                                     AreaLine("  120", "Mine")}),
                               CrLf({AreaLine("  101", "News"), "             @5 @12"}), ""));
  // 140: the board named itself among its clients, so its marker stays where the client scan
  // put it, before client 5's, and the sub is in no section. 130 belongs to network 3.
  EXPECT_EQ(Report().find("Shared"), std::string::npos);
}

// Fifteen clients with four-digit numbers carry sub 60 and the board does not, so the area lands
// in the last section with a node list too long for one line.
TEST_F(ReportTest, NodeListsWrapBeforeColumn80AndLongNamesAreCut) {
  std::string clients = "node=12\r\nnetdir=C:\\KOVA\\NET\\ONE\r\n";
  std::vector<std::int16_t> nodes;
  for (std::int16_t node = 1000; node < 1015; ++node) {
    clients += "client=" + std::to_string(node) + "\r\n";
    board_.SubscriptionFile(node, {60});
  }
  // The name is 74 characters long; 66 are kept, so the last four N's and TAIL must be missing
  // from the report.
  board_.NetFile(1, clients)
      .Subslist(CrLf({"60                 " + std::string(70, 'N') + "TAIL"}));
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  // Each node adds 6 bytes to a line that starts with 12 blanks: 11 fit (78 bytes), the 12th
  // would reach 84.
  std::string first = std::string(12, ' '), second = std::string(12, ' ');
  for (int node = 1000; node < 1011; ++node) first += " @" + std::to_string(node);
  // The four nodes left over go on a second line, which starts with the same twelve blanks and
  // takes 36 bytes.
  for (int node = 1011; node < 1015; ++node) second += " @" + std::to_string(node);
  EXPECT_EQ(Report(),
            kBanner + Sections("", "", CrLf({"   60    " + std::string(66, 'N'), first, second})));
}

// The file for network 3 says node=99, but the report must show @12 from net.1. The list and
// subscription file are written by path into network 3's folder. A subscription record is two
// bytes, low byte first, so 0a 00 is sub 10; the explicit length keeps the zero byte, at which a
// plain C string would end.
TEST_F(ReportTest, OwnNodeComesFromNet1WhicheverNetworkRuns) {
  board_.NetFile(3, CrLf({"node=99", "netdir=C:\\KOVA\\NET\\THREE", "client=5"}))
      .File("NET/THREE/subslist.net", CrLf({"10                 Ten"}))
      .File("NET/THREE/y0000000.005", std::string("\x0a\x00", 2))
      .Area("A", CrLf({"3=10"}));
  // The keyword is in lower case here, so this run also checks that its case does not matter.
  auto result = RunQuorlOn(board_, {"networkid=3"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(ReadFile(board_.main() / "NET" / "THREE" / "quorl.txt").find("             @5 @12"),
            std::string::npos);

  // Without net.1 the run still succeeds, and the board's own node falls back to 0.
  std::filesystem::remove(board_.main() / "NET" / "net.1");
  result = RunQuorlOn(board_, {"NETWORKID=3"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(ReadFile(board_.main() / "NET" / "THREE" / "quorl.txt").find("             @5 @0"),
            std::string::npos);
}

// Client 7 has a file and client 5 has none, so the summary names only 5. Missing files are
// reported but leave the status at 0. The second area's name holds an escape sequence and a bell;
// each control byte must come out as "?", so that a name from a board file cannot drive the
// terminal.
TEST_F(ReportTest, TheSummaryNamesWhatTheRunDidWithoutWithoutEscapeCodes) {
  board_.Subslist(CrLf({"10                 Ten"}))
      .SubscriptionFile(7, {10})
      .Area("NEWS", "")
      .Area(std::string("\x1b[2J\x07", 5), "");
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  EXPECT_EQ(result.out, "Report written to C:\\KOVA\\NET\\ONE\\quorl.txt (" +
                            (board_.NetworkFolder() / "quorl.txt").string() +
                            "): 0 areas only by you, 0 by you and your clients, 1 only by "
                            "clients; 1 client node has no subscription file: 5; 2 areas have no "
                            ".NET file: NEWS, ?[2J?\n");
}

// Past ten names the summary says how many more there are, in place of naming them all.
TEST_F(ReportTest, TheSummaryNamesTenAndCountsTheRest) {
  board_.Subslist(CrLf({"10                 Ten"}));
  std::string named;
  // Builds twelve areas but collects only the first ten names, in the order they were added; the
  // other two must show up as "and 2 more".
  for (int k = 1; k <= 12; ++k) {
    std::string area = "AREA" + std::to_string(k);
    board_.Area(area, "");
    if (k <= 10) named += (k > 1 ? ", " : "") + area;
  }
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0) << result.errors;
  // Searches from the semicolon on because the clients without subscription files are listed
  // earlier in the same line; the newline shows that this part ends it.
  EXPECT_NE(result.out.find("; 12 areas have no .NET file: " + named + " and 2 more\n"),
            std::string::npos)
      << result.out;
}

// The new list has only sub 11, which nobody carries, so the second report is shorter than the
// first. Comparing the whole text shows that no bytes of the longer one remain. The local area
// still names sub 10, but a sub that is not in the list is not reported.
TEST_F(ReportTest, ASecondRunReplacesTheReport) {
  board_.Subslist(CrLf({"10                 Ten"})).Area("A", CrLf({"1=10"}));
  ASSERT_EQ(RunQuorlOn(board_, {"NETWORKID=1"}).status, 0);
  std::string first = Report();
  board_.Subslist(CrLf({"11                 Eleven"}));
  ASSERT_EQ(RunQuorlOn(board_, {"NETWORKID=1"}).status, 0);
  EXPECT_EQ(Report(), kBanner + Sections("", "", ""));
  EXPECT_NE(first, Report());
}

// What to spoil on an otherwise good board, and the first line expected on the error stream.
// "<main>" in the message stands for the board's folder, known only once the fixture has made it.
struct FatalCase {
  const char* name;
  std::vector<std::string> arguments;
  bool remove_syspaths, empty_syspaths, remove_subslist;
  std::string message;
  // GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
  friend void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }
};

class FatalTest : public ReportTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalTest, EndsWithTheMessageAndLeavesATraceOnlyInTheBoard) {
  const FatalCase& c = GetParam();
  board_.Subslist(CrLf({"10                 Ten"}));
  if (c.remove_syspaths) std::filesystem::remove(board_.main() / "syspaths.cfg");
  if (c.empty_syspaths) testing_support::WriteFile(board_.main() / "syspaths.cfg", "");
  // Despite the flag's name the list is emptied, not removed: an empty file counts as missing and
  // the run deletes it, which the checks at the end rely on. An empty syspaths.cfg is treated the
  // same way.
  if (c.remove_subslist) testing_support::WriteFile(board_.NetworkFolder() / "subslist.net", "");
  auto result = RunQuorlOn(board_, c.arguments);
  EXPECT_EQ(result.status, toolkit::kExitFatal);
  // The messages name the host folders where the files were looked for.
  std::string message = c.message;
  if (auto at = message.find("<main>"); at != std::string::npos) {
    message.replace(at, 6, board_.main().string());
  }
  auto names = FileNames(board_.main());
  // Only the start of the trace's name is fixed, so it is looked up by prefix and the name found
  // is used in the expected message.
  auto trace = std::find_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.starts_with("QUORL"); });
  // A run that stops before it knows it is in the board's main directory leaves no trace;
  // after that the trace stays with every open made so far, and the message names it.
  bool in_board = !c.arguments.empty() && !c.remove_syspaths && !c.empty_syspaths;
  if (!in_board) {
    EXPECT_EQ(result.errors, message + "\n");
    EXPECT_EQ(trace, names.end());
  } else {
    // An ASSERT, since the lines below dereference the iterator. The subslist checks further down
    // use it too, which works because that case counts as in the board.
    ASSERT_NE(trace, names.end());
    EXPECT_EQ(result.errors, message + "\nquorl: the open trace is in C:\\KOVA\\" + *trace + " (" +
                                 (board_.main() / *trace).string() + ")\n");
    EXPECT_EQ(ReadFile(board_.main() / *trace).find("File="), 0u);
  }
  if (c.empty_syspaths) {
    EXPECT_FALSE(std::filesystem::exists(board_.main() / "syspaths.cfg"));
  }
  if (c.remove_subslist) {
    // Checked before anything is written: no report, no work file.
    EXPECT_FALSE(std::filesystem::exists(board_.NetworkFolder() / "quorl.txt"));
    EXPECT_FALSE(std::filesystem::exists(board_.NetworkFolder() / "subslist.net"));
    EXPECT_FALSE(std::filesystem::exists(board_.NetworkFolder() / "quorl.tmp"));
    EXPECT_NE(ReadFile(board_.main() / *trace)
                  .find("File=C:\\KOVA\\NET\\ONE\\subslist.net\r\n    Mode=BINARY\r\n"),
              std::string::npos);
  }
}

// The three flags are given by position: remove_syspaths, empty_syspaths, remove_subslist. The
// names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Messages, FatalTest,
    ::testing::Values(FatalCase{"NoNetworkId",
                                {},
                                false,
                                false,
                                false,
                                "*** Fatal Error - NETWORKID= statement missing ***"},
                      FatalCase{"NotMainDirectory",
                                {"NETWORKID=1"},
                                true,
                                false,
                                false,
                                "*** Fatal Error - Not being run from main KOVA directory "
                                "(syspaths.cfg is not in <main>) ***"},
                      FatalCase{"EmptySyspaths",
                                {"NETWORKID=1"},
                                false,
                                true,
                                false,
                                "*** Fatal Error - Not being run from main KOVA directory "
                                "(syspaths.cfg is not in <main>) ***"},
                      FatalCase{"SubslistMissing",
                                {"NETWORKID=1"},
                                false,
                                false,
                                true,
                                "*** Fatal Error - SUBSLIST.NET is missing "
                                "(<main>/NET/ONE/subslist.net) ***"}),
    [](const auto& test) { return std::string(test.param.name); });

// The list exists and has content, so a refused open must end with the file error status and not
// with the fatal message for a missing list.
TEST_F(ReportTest, ARefusedFileOperationNamesTheFileAndExits2) {
  board_.Subslist(CrLf({"10                 Ten"}));
  platform::RealFileSystem real;
  testing_support::FaultyFileSystem faulty(real);
  faulty.DenyOpen("subslist.net");
  auto result = RunQuorlOn(board_, {"NETWORKID=1"}, &faulty);
  EXPECT_EQ(result.status, toolkit::kExitFileError);
  // The check stops at the bracket, since the host path that follows differs from run to run; the
  // reason after it is checked separately.
  EXPECT_NE(result.errors.find("quorl: cannot open C:\\KOVA\\NET\\ONE\\subslist.net ("),
            std::string::npos)
      << result.errors;
  EXPECT_NE(result.errors.find("for INPUT: Permission denied"), std::string::npos) << result.errors;
}

// Neither run gives NETWORKID=, so the flags must be answered before that check. An unchanged
// folder shows that no trace was begun.
TEST_F(ReportTest, HelpAndVersionTouchNoFile) {
  for (const char* flag : {"--help", "--version"}) {
    auto result = RunQuorlOn(board_, {flag});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("KOVA Message & File Area Subscription 5.60.01"), std::string::npos);
    EXPECT_EQ(FileNames(board_.main()),
              (std::vector<std::string>{"database.cfg", "main.cfg", "syspaths.cfg"}));
  }
}

// G is no hexadecimal digit. The message has to name both the variable and its value, so that the
// operator can find the setting.
TEST_F(ReportTest, BadUnscramblingSettingIsAClearError) {
  auto result = RunQuorlOn(board_, {"NETWORKID=1"}, nullptr, {{"KOVA_NET0_NAME_KEY", "0x1G"}});
  EXPECT_EQ(result.status, toolkit::kExitFatal);
  EXPECT_NE(result.errors.find("KOVA_NET0_NAME_KEY"), std::string::npos);
  EXPECT_NE(result.errors.find("0x1G"), std::string::npos);
}

// Nodes 5 and 7 are both checked, but row 10 shows only @7: progress for a later node overwrites
// the earlier one on the same row. Rows count from 0, where the banner's title stays.
TEST_F(ReportTest, ScreenShowsTheLastProgressInTheWorkArea) {
  board_.Subslist(CrLf({"10                 Ten"}))
      .SubscriptionFile(5, {10})
      .SubscriptionFile(7, {10, 10, 10})
      .Area("A", "");
  auto result = RunQuorlOn(board_, {"NETWORKID=1"});
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.screen[0], "KOVA Message & File Area Subscription 5.60.01");
  EXPECT_EQ(result.screen[8], "Loading Subs List");
  EXPECT_EQ(result.screen[9], "    Pass 3 of 3    100%");
  EXPECT_EQ(result.screen[10], "Checking Node @7       100%");
}

}  // namespace
}  // namespace report
