// The board's texts are bytes of code page 437, the PC's own character set; anything that
// shows them outside the board (a JSON file, a UTF-8 terminal, a web page) turns each byte into
// its Unicode character through this one table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

// The byte 128 to 255 that shows `code_point`, or the code point itself below 128; nothing for
// a character the PC's screen has no form of (nor for the symbols it shows for control codes,
// which stand for the codes' own keys).
std::optional<std::uint8_t> Cp437Byte(char32_t code_point);

// UTF-8 text as CP437, as it comes in pieces (a caller's typing): a character split between
// two pieces is completed by the second. A character with no CP437 form, and a byte that is no
// part of a well-formed character, become "?".
class Utf8ToCp437 {
 public:
  void Convert(std::string_view utf8, std::string& out);

 private:
  char32_t code_point_ = 0;
  int still_needed_ = 0;  // continuation bytes of the character begun
};

}  // namespace toolkit
