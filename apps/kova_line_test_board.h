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
  board.Channels({{.LockedSpeed = 38400, .PortNumber = 1, .PortBase = 0x3F8, .Irq = 4},
                  {.LockedSpeed = 38400, .PortNumber = 2, .PortBase = 0x2F8, .Irq = 3},
                  {.LockedSpeed = 38400, .PortNumber = 3, .PortBase = 0x3E8, .Irq = 4},
                  {.LockedSpeed = 38400, .PortNumber = 4, .PortBase = 0x2E8, .Irq = 3}});
}

}  // namespace apps::test_support
