#include "fuzz/fuzz_board.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/quorl_runner.h"
#include "tests/test_support.h"

namespace fuzzing {
namespace {

struct Place {
  testing_support::ScopedTempDir dir;
  testing_support::BoardBuilder board{dir.path()};
};

Place& TheBoard() {
  static auto* place = new Place();  // lives as long as the fuzzing process
  return *place;
}

}  // namespace

testing_support::BoardBuilder& Board() { return TheBoard().board; }

void ResetBoard() {
  auto& board = Board();
  std::filesystem::remove_all(board.main());
  board = testing_support::BoardBuilder(TheBoard().dir.path());
  board.SmallNetwork();
}

void RunQuorl() {
  auto result = testing_support::RunQuorlOn(Board(), {"NETWORKID=1"});
  // A run ends in one of the three statuses, whatever the board holds.
  if (result.status < 0 || result.status > 2) std::abort();
}

std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzing
