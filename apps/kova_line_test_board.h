// The four-line board of the kova-line tests.
#pragma once

#include <string>

#include "tests/board_builder.h"

namespace apps::test_support {

inline constexpr char kKovaLine[] = KOVA_BIN_DIR "/kova-line";
inline constexpr int kLines = 4;

// A colour code of the host: character 3 and the code character.
inline std::string Code(char c) { return std::string{3, c}; }

// main.cfg with four lines and the built-in driver, and a channels.cfg record per line on COM1
// to COM4.
inline void WriteLineSettings(testing_support::BoardBuilder& board) {
  board.Settings({.BoardName = "Harbour Lights BBS", .LineCount = kLines});
  board.Channels({{.port_number = 1, .port_base = 0x3F8, .irq = 4},
                  {.port_number = 2, .port_base = 0x2F8, .irq = 3},
                  {.port_number = 3, .port_base = 0x3E8, .irq = 4},
                  {.port_number = 4, .port_base = 0x2E8, .irq = 3}});
}

}  // namespace apps::test_support
