#include "toolkit/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace toolkit {
namespace {

TEST(Cp437Test, BytesBecomeTheCharactersThePcShows) {
  const struct {
    const char* name;
    std::string bytes;
    Cp437Controls controls;
    std::string utf8;
  } kCases[] = {
      {"plain ASCII stays", "Files: Nodelists", Cp437Controls::kAsSymbols, "Files: Nodelists"},
      {"accented letters", "caf\x82 M\x81nchen", Cp437Controls::kAsSymbols,
       "caf\u00e9 M\u00fcnchen"},
      {"box drawing", "\xc9\xcd\xbb\xb3\xc8\xbc", Cp437Controls::kAsSymbols,
       "\u2554\u2550\u2557\u2502\u255a\u255d"},
      {"shades and blocks", "\xb0\xb1\xb2\xdb", Cp437Controls::kAsSymbols,
       "\u2591\u2592\u2593\u2588"},
      {"Greek and maths", "\xe0\xe1\xe3\xf1\xf8\xfb", Cp437Controls::kAsSymbols,
       "\u03b1\u00df\u03c0\u00b1\u00b0\u221a"},
      {"the last byte is a no-break space", "\xff", Cp437Controls::kAsSymbols, "\u00a0"},
      {"controls as the screen's symbols", std::string("\x01\x03\x1b\x7f", 4),
       Cp437Controls::kAsSymbols, "\u263a\u2665\u2190\u2302"},
      {"controls kept for a terminal", "\x1b[0m\r\n\x82", Cp437Controls::kKept,
       "\x1b[0m\r\n\u00e9"},
      {"NUL as a blank", std::string(1, '\0'), Cp437Controls::kAsSymbols, " "},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Utf8FromCp437(c.bytes, c.controls), c.utf8) << c.name;
  }
}

// Every byte has a character of its own, so a name shown in Unicode can be told from any
// other: no two bytes share one, and none is a surrogate or left unmapped.
TEST(Cp437Test, EveryByteHasACharacterOfItsOwn) {
  std::set<char16_t> seen;
  for (std::size_t byte = 1; byte < kCp437.size(); ++byte) {
    char16_t code = kCp437[byte];
    EXPECT_TRUE(code < 0xD800 || code > 0xDFFF) << byte;
    EXPECT_TRUE(seen.insert(code).second)
        << "byte " << byte << " shares U+" << std::hex << int(code);
  }
  for (std::size_t byte = 0x20; byte < 0x7F; ++byte) EXPECT_EQ(kCp437[byte], byte);
}

}  // namespace
}  // namespace toolkit
