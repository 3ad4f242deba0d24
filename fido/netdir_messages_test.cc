#include "fido/netdir_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fido/fido_test_board.h"

namespace fido {
namespace {

using test_board::FidoBoard;
using testing_support::WriteFile;

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// On a listing read once, the search tests the same numbers in the same order as testing each
// one on the disk: the same numbers come out, the same trace entries are written and the same
// files are left (a zero-length message deleted, its number taken).
TEST(NetdirMessagesTest, TheListingFindsWhatTestingEachNumberFinds) {
  struct Case {
    std::string what;
    std::vector<std::string> there;  // files in netdir, "name=" for an empty one
    std::int16_t last_number;
  };
  const Case cases[] = {
      {"an empty folder", {}, 0},
      {"taken numbers passed over in growing steps",
       {"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG", "8.MSG"},
       0},
      {"names in other cases and names that are no message",
       {"1.msg", "2.Msg", "03.MSG", "4.MSG.bak", "a.MSG", "5.MSG.tmp", "notes.txt"},
       0},
      {"an empty message deleted and its number used", {"1.MSG", "2.MSG=", "3.MSG"}, 0},
      {"the numbers wrap past 32767", {"32767.MSG", "1.MSG", "3.MSG"}, 32766},
  };
  for (const Case& c : cases) {
    std::vector<std::int16_t> numbers[2];  // [0]: each number tested, [1]: on the listing
    std::string traces[2];
    std::vector<std::string> left[2];
    for (auto listing : {NetdirMessages::Listing::kTestEach, NetdirMessages::Listing::kListed}) {
      const int side = listing == NetdirMessages::Listing::kListed;
      FidoBoard board;
      board.gateway().Settings.netdir = "C:\\KOVA\\OUT\\";
      board.gateway().MessageNumber = c.last_number;
      for (const std::string& entry : c.there) {
        bool empty = entry.ends_with('=');
        WriteFile(board.Out(empty ? entry.substr(0, entry.size() - 1) : entry), empty ? "" : "x");
      }
      NetdirMessages netdir(board.gateway(), listing);
      const std::filesystem::path temporary = board.Out("next.tmp");
      for (int i = 0; i < 4; ++i) {
        WriteFile(temporary, "message " + std::to_string(i));
        numbers[side].push_back(static_cast<std::int16_t>(netdir.Store(temporary, {})));
      }
      traces[side] = board.Trace();
      left[side] = NamesIn(board.Out(""));
    }
    EXPECT_EQ(numbers[1], numbers[0]) << c.what;
    EXPECT_EQ(traces[1], traces[0]) << c.what;
    EXPECT_EQ(left[1], left[0]) << c.what;
  }
}

}  // namespace
}  // namespace fido
