#include "toolkit/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <vector>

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

// glibc's own converter, as a second opinion on the table.
std::string Iconv(const char* from, const char* to, std::string in) {
  iconv_t converter = iconv_open(to, from);
  EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4 + 4, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  EXPECT_NE(iconv(converter, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1));
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

TEST(Cp437Test, ForATerminalEveryByteIsWhatGlibcSaysAndComesBackAsTyped) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::string utf8 = Utf8FromCp437(all, Cp437Controls::kKept);
  EXPECT_EQ(utf8, Iconv("CP437", "UTF-8", all));
  std::string back;
  Utf8ToCp437 converter;
  converter.Convert(utf8, back);
  EXPECT_EQ(back, all);
}

TEST(Cp437Test, TypedUtf8InPiecesAndWhatHasNoCp437Form) {
  struct Case {
    std::vector<std::string> pieces;
    std::string cp437;
  } cases[] = {
      {{"caf\xc3", "\xa9"}, "caf\x82"},                 // é split between two reads
      {{"\xe2\x95", "\x94", "x"}, "\xc9x"},             // ╔ in three pieces
      {{"\xe2\x82\xac"}, "?"},                          // € has no CP437 form
      {{"\xf0\x9f\x98\x80!"}, "?!"},                    // nor an emoji
      {{"\xe2\x98\xba"}, "?"},                          // ☺ is how the screen shows code 1
      {{"\xc3", "a"}, "?a"},                            // a character broken off
      {{"\x80\xbf\xc0\xc1\xf5\xff" "ok"}, "??????ok"},  // bytes no character starts with
      {{"\r\x1b[A\x7f"}, "\r\x1b[A\x7f"},               // keys stay as they are
  };
  for (const Case& c : cases) {
    Utf8ToCp437 converter;
    std::string out;
    for (const std::string& piece : c.pieces) converter.Convert(piece, out);
    EXPECT_EQ(out, c.cp437) << testing::PrintToString(c.pieces);
  }
}

}  // namespace
}  // namespace toolkit
