// The board's texts are bytes of code page 437, the PC's own character set; anything that
// shows them outside the board (a JSON file, a UTF-8 terminal, a web page) turns each byte into
// its Unicode character through this one table.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace toolkit {

// The Unicode code point of each byte as the PC's screen shows it: 0x01 to 0x1F and 0x7F are
// the screen's symbols (smileys, arrows, the house), 0x00 a blank.
extern const std::array<char16_t, 256> kCp437;

enum class Cp437Controls {
  kKept,      // codes 0 to 31 and 127 stay as they are: text for a terminal, which acts on them
  kAsSymbols  // every byte is the symbol the screen shows for it: names, lists, files
};

// Appends the UTF-8 of the bytes to `out`.
void AppendUtf8FromCp437(std::string& out, std::string_view bytes,
                         Cp437Controls controls = Cp437Controls::kAsSymbols);
std::string Utf8FromCp437(std::string_view bytes,
                          Cp437Controls controls = Cp437Controls::kAsSymbols);

// Appends the UTF-8 form of one code point below 0x10000.
void AppendUtf8(std::string& out, char16_t code_point);

}  // namespace toolkit
