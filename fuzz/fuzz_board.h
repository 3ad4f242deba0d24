// A board in a temporary folder for fuzz targets: one file of it takes the fuzz input and
// quorl runs on it in this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/board_builder.h"

namespace fuzzing {

// The board stays for the whole fuzzing process; every run starts from the same good board.
testing_support::BoardBuilder& Board();
// Rebuilds the small sound board of BoardBuilder::SmallNetwork.
void ResetBoard();
// Runs quorl NETWORKID=1 on the board and removes what the run left (trace, report).
void RunQuorl();

std::string_view AsText(const std::uint8_t* data, std::size_t size);

}  // namespace fuzzing
