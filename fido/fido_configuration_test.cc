/*
 * Loads the Fido settings from small network files written to a test board and checks the stored
 * values or the Fatal text. The fixture supplies net.1, each test writes the net.2 it needs, and
 * LoadFailure turns a Fatal into a string that can be compared. Settings persist between loads in
 * one test, so tables that depend on missing keys clear them before each case.
 */
#include "fido/fido_configuration.h"

#include <gtest/gtest.h>

#include "fido/fido_test_board.h"
#include "toolkit/errors.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::WriteFile;

// Holds two keys the loader does not know, node and client, which must do no harm. The two archive
// methods differ, so a mix-up of their rows would show in the commands.
const char kNet2[] =
    "node=10\r\n"
    "systemid=2:250/7\r\n"
    "server=2:250/1\r\n"
    "netdir=C:\\KOVA\\OUT\r\n"
    "archive=zip\r\n"
    "unarchive=ARJ\r\n"
    "frontend=FrontDoor 2.02\r\n"
    "netdir2=C:\\KOVA\\IN\r\n"
    "nodelist=C:\\KOVA\\NODELIST\r\n"
    "client=12\r\n";

class FidoConfigurationTest : public ::testing::Test {
 protected:
  // The load refuses to go on without net.1, even though these tests mostly use network 2.
  void SetUp() override { WriteFile(board.Net("net.1"), "node=1\r\n"); }
  // Gives the Fatal's text, or an empty string when the load succeeds. Other exceptions pass
  // through and fail the test.
  std::string LoadFailure() {
    try {
      LoadFidoConfiguration(board.gateway());
    } catch (const toolkit::Fatal& fatal) {
      return fatal.what();
    }
    return "";
  }
  FidoBoard board;
};

TEST_F(FidoConfigurationTest, ReadsEverySettingAndTheArchiverCommands) {
  WriteFile(board.Net("net.2"), kNet2);
  // Any number but 0 will do; it shows that the load resets it.
  board.gateway().MessageNumber = 17;
  LoadFidoConfiguration(board.gateway());
  const FidoSettings& s = board.gateway().Settings;
  EXPECT_EQ(s.systemid, "2:250/7");
  EXPECT_EQ(s.server, "2:250/1");
  EXPECT_EQ(s.netdir, "C:\\KOVA\\OUT");
  EXPECT_EQ(s.WorkDirectory, "C:\\KOVA\\OUT");
  EXPECT_EQ(s.archive, "ZIP");
  EXPECT_EQ(s.unarchive, "ARJ");
  EXPECT_EQ(s.frontend, "FrontDoor 2.02");
  EXPECT_EQ(s.netdir2, "C:\\KOVA\\IN");
  EXPECT_EQ(s.nodelist, "C:\\KOVA\\NODELIST");
  EXPECT_EQ(s.ArchiveCommand, "PKZIP -M ");
  EXPECT_EQ(s.ExtractCommand, "ARJ E /C /Y ");
  EXPECT_EQ(s.TestCommand, "ARJ T ");
  EXPECT_EQ(s.DeleteCommand, "ARJ d ");
  EXPECT_EQ(s.ArchiverErrorText, "IS NOT AN ARJ ARCHIVE");
  EXPECT_EQ(board.gateway().MessageNumber, 0);
  // The trace shows that the file of network 2 was the one opened, and in INPUT mode.
  EXPECT_NE(board.Trace().find("File=C:\\KOVA\\NET\\net.2\r\n    Mode=INPUT\r\n"),
            std::string::npos);
}

TEST_F(FidoConfigurationTest, EachArchiverMethodPicksItsRow) {
  struct Row {
    std::string method, archive, extract, test, remove, error;
  };
  // The expected commands are written out again here instead of being taken from the loader's
  // table, so a change there must be repeated. The lower-case "lha" shows that the method is found
  // in any case.
  const Row rows[] = {
      {"ZIP", "PKZIP -M ", "PKUNZIP -O ", "PKUNZIP -t ", "PKZIP -d ", "ERROR IN ZIP"},
      {"PAK", "PAK M ", "PAK E /WA ", "PAK T ", "PAK d ", "IS NOT AN ARCHIVE"},
      {"ARJ", "ARJ M ", "ARJ E /C /Y ", "ARJ T ", "ARJ d ", "IS NOT AN ARJ ARCHIVE"},
      {"lha", "LHA M /M ", "LHA E /C /M ", "LHA T /M ", "LHA d /M ", "NO FILE FOUND"},
  };
  for (const auto& row : rows) {
    // Both methods are set in each round, so every command checked below is replaced and nothing
    // from the previous row remains.
    WriteFile(board.Net("net.2"), "frontend=standalone\r\narchive=" + row.method +
                                      "\r\nunarchive=" + row.method + "\r\n");
    LoadFidoConfiguration(board.gateway());
    const FidoSettings& s = board.gateway().Settings;
    EXPECT_EQ(s.ArchiveCommand, row.archive) << row.method;
    EXPECT_EQ(s.ExtractCommand, row.extract) << row.method;
    EXPECT_EQ(s.TestCommand, row.test) << row.method;
    EXPECT_EQ(s.DeleteCommand, row.remove) << row.method;
    EXPECT_EQ(s.ArchiverErrorText, row.error) << row.method;
  }
}

TEST_F(FidoConfigurationTest, KeysAreMatchedExactlyAndValuesKeptWhole) {
  // The upper-case key and the key with a blank before "=" match nothing. The blanks around the
  // server value survive, and the second nodelist line replaces the first.
  WriteFile(board.Net("net.2"),
            "SYSTEMID=1:1/1\r\nnetdir =X\r\nserver= 1:2/3 \r\nsystemid\r\nfrontend=Standalone\r\n"
            "archive=ZIP\r\nunarchive=ZIP\r\nnodelist=a=b\r\nnodelist=later\r\n");
  LoadFidoConfiguration(board.gateway());
  const FidoSettings& s = board.gateway().Settings;
  EXPECT_EQ(s.systemid, "");
  EXPECT_EQ(s.netdir, "");
  EXPECT_EQ(s.server, " 1:2/3 ");
  EXPECT_EQ(s.nodelist, "later");
}

// A line without "=" is all key and no value, so a bare key empties the setting it names.
TEST_F(FidoConfigurationTest, ALineWithoutEqualsGivesItsKeyTheEmptyValue) {
  // Each case appends its lines to a file that would load, and the later line wins, so a bare
  // "archive" undoes the "archive=ZIP" before it.
  const std::string good = "frontend=FrontDoor\r\narchive=ZIP\r\nunarchive=ZIP\r\n";
  struct Case {
    std::string net2;
    std::string message;
    std::string netdir;
  };
  // In the last case "NETDIR" and "archive zip" are whole keys that match nothing, so both the
  // folder and the ZIP method stay.
  const Case cases[] = {
      {good + "archive\r\n", "*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***", ""},
      {good + "unarchive\r\n", "*** Fatal Error - Unarchive method is not ZIP PAK ARJ LHA ***", ""},
      {good + "frontend\r\n", "*** Fatal Error - Front End must be FrontDoor or Standalone ***",
       ""},
      {good + "netdir=C:\\OUT\r\nnetdir\r\n", "", ""},
      {good + "netdir=C:\\OUT\r\nNETDIR\r\narchive zip\r\n", "", "C:\\OUT"},
  };
  for (const auto& c : cases) {
    // Without this a key missing from the file would keep its value from the previous case.
    board.gateway().Settings = {};
    WriteFile(board.Net("net.2"), c.net2);
    EXPECT_EQ(LoadFailure(), c.message) << c.net2;
    if (c.message.empty()) {
      EXPECT_EQ(board.gateway().Settings.netdir, c.netdir) << c.net2;
    }
  }
}

// The folders must come out in the order of their lines.
TEST_F(FidoConfigurationTest, EveryAttachdirLineAddsAFolder) {
  WriteFile(board.Net("net.2"),
            std::string(kNet2) + "attachdir=C:\\KOVA\\FILES\r\nattachdir=C:\\KOVA\\OUT\r\n");
  LoadFidoConfiguration(board.gateway());
  EXPECT_EQ(board.gateway().Settings.attachdir,
            (std::vector<std::string>{"C:\\KOVA\\FILES", "C:\\KOVA\\OUT"}));
}

TEST_F(FidoConfigurationTest, FrontEndIsFoundAnywhereWithoutRegardToCase) {
  // The name may stand at the start, in the middle or alone, in mixed case.
  for (std::string frontend : {"frontdoor 2.1", "my StandAlone setup", "FRONTDOOR"}) {
    WriteFile(board.Net("net.2"), "frontend=" + frontend + "\r\narchive=ZIP\r\nunarchive=ZIP\r\n");
    EXPECT_EQ(LoadFailure(), "") << frontend;
  }
}

TEST_F(FidoConfigurationTest, ASecondLoadKeepsKeysTheFileNoLongerHas) {
  WriteFile(board.Net("net.2"), kNet2);
  LoadFidoConfiguration(board.gateway());
  // This file has no systemid, so the value from the first load must remain, while the archive
  // commands change to those of PAK.
  WriteFile(board.Net("net.2"), "frontend=Standalone\r\narchive=PAK\r\nunarchive=PAK\r\n");
  board.gateway().MessageNumber = 5;
  LoadFidoConfiguration(board.gateway());
  EXPECT_EQ(board.gateway().Settings.systemid, "2:250/7");
  EXPECT_EQ(board.gateway().Settings.ArchiveCommand, "PAK M ");
  EXPECT_EQ(board.gateway().MessageNumber, 0);
}

TEST_F(FidoConfigurationTest, FatalMessages) {
  struct Case {
    std::string name;
    int network_id;
    std::string net2;
    std::string message;
  };
  const std::string good = "frontend=FrontDoor\r\narchive=ZIP\r\nunarchive=ZIP\r\n";
  // The first four cases use a complete net.2, so the network number alone can cause the failure.
  // On this board 0 and 1 are not Fido networks, 2 is one and 3 lies past the end. In the others
  // the number is good and the file is at fault; "archive=ZIP " fails because the blank is kept.
  const Case cases[] = {
      {"beyond the table", 3, good, "Fatal Error - NETWORKID does not specify a valid network"},
      {"below 0", -1, good, "Fatal Error - NETWORKID does not specify a valid network"},
      {"network 0", 0, good, "Fatal Error - NETWORKID does not specify a Fido network"},
      {"not Fido", 1, good, "Fatal Error - NETWORKID does not specify a Fido network"},
      {"net.2 empty", 2, "", "*** Fatal Error - NET.2 missing ***"},
      {"no front end", 2, "archive=ZIP\r\nunarchive=ZIP\r\n",
       "*** Fatal Error - Front End must be FrontDoor or Standalone ***"},
      {"other front end", 2, "frontend=BinkleyTerm\r\narchive=ZIP\r\nunarchive=ZIP\r\n",
       "*** Fatal Error - Front End must be FrontDoor or Standalone ***"},
      {"no archive", 2, "frontend=FrontDoor\r\nunarchive=ZIP\r\n",
       "*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***"},
      {"archive with blank", 2, "frontend=FrontDoor\r\narchive=ZIP \r\nunarchive=ZIP\r\n",
       "*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***"},
      {"bad unarchive", 2, "frontend=FrontDoor\r\narchive=ZIP\r\nunarchive=RAR\r\n",
       "*** Fatal Error - Unarchive method is not ZIP PAK ARJ LHA ***"},
  };
  for (const auto& c : cases) {
    board.host().NetworkId = static_cast<std::int16_t>(c.network_id);
    // Needed for the cases with a missing key, which would otherwise pass on the values of an
    // earlier case.
    board.gateway().Settings = {};
    WriteFile(board.Net("net.2"), c.net2);
    EXPECT_EQ(LoadFailure(), c.message) << c.name;
  }
}

TEST_F(FidoConfigurationTest, AnEmptyNetworkFileCountsAsMissingAndIsDeleted) {
  WriteFile(board.Net("net.2"), "");
  EXPECT_EQ(LoadFailure(), "*** Fatal Error - NET.2 missing ***");
  // The existence check itself removes the empty file, as the load stops there without opening it.
  EXPECT_FALSE(std::filesystem::exists(board.Net("net.2")));
}

TEST_F(FidoConfigurationTest, MissingNet1IsFatalEvenForAnotherNetwork) {
  // Takes away the file SetUp wrote; net.2 is complete, so the missing net.1 is the sole cause.
  std::filesystem::remove(board.Net("net.1"));
  WriteFile(board.Net("net.2"), kNet2);
  EXPECT_EQ(LoadFailure(), "*** Fatal Error - NET.1 missing ***");
}

// Here net.1 serves both as the file that must exist and as the one holding the settings, so it
// replaces the short one from SetUp.
TEST_F(FidoConfigurationTest, Network1CanItselfBeTheFidoNetwork) {
  board.SetNetworks({kFidoNetworkType});
  board.host().NetworkId = 1;
  WriteFile(board.Net("net.1"),
            "systemid=1:1/1\r\nfrontend=FrontDoor\r\narchive=LHA\r\nunarchive=PAK\r\n");
  EXPECT_EQ(LoadFailure(), "");
  EXPECT_EQ(board.gateway().Settings.systemid, "1:1/1");
}

}  // namespace
}  // namespace fido
