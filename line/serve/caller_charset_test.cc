/*
 * Checks how a charset is chosen and how bytes are converted, with plain strings and no
 * connection. Tables of cases cover the order of the locale settings and the cursor answers,
 * including what must stay in the typed text. The last test ties the room calculation to the real
 * size of the converted output and feeds one character in two pieces.
 */
#include "line/serve/caller_charset.h"

#include <gtest/gtest.h>

namespace line::serve {
namespace {

TEST(CallerCharsetTest, TheLocaleThatCountsAndTheNamesOfCharsets) {
  struct Case {
    std::string lc_all, lc_ctype, lang;
    std::optional<Charset> charset;
  } cases[] = {
      {"", "", "C.UTF-8", Charset::kUtf8},
      {"", "", "de_DE.utf8", Charset::kUtf8},
      {"", "", "en_US.ISO-8859-1", Charset::kCp437},
      {"", "", "C", Charset::kCp437},
      {"C", "", "C.UTF-8", Charset::kCp437},       // LC_ALL first
      {"", "en_GB.UTF-8", "C", Charset::kUtf8},    // then LC_CTYPE
      {"", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetOfLocale(c.lc_all, c.lc_ctype, c.lang), c.charset)
        << c.lc_all << "/" << c.lc_ctype << "/" << c.lang;
  }
  EXPECT_EQ(CharsetNamed("utf-8"), Charset::kUtf8);
  EXPECT_EQ(CharsetNamed("IBM437"), Charset::kCp437);
  EXPECT_EQ(CharsetNamed("cp437"), Charset::kCp437);
  EXPECT_EQ(CharsetNamed("KOI8-R"), std::nullopt);
  EXPECT_EQ(CharsetNamed(""), std::nullopt);
}

TEST(CallerCharsetTest, TheProbesAnswerIsTakenOutOfWhatTheCallerTyped) {
  struct Case {
    std::string typed;
    std::optional<Charset> charset;
    std::string left;
  } cases[] = {
      {"\x1b[24;2R", Charset::kUtf8, ""},
      {"ab\x1b[1;3Rcd", Charset::kCp437, "abcd"},     // a byte a character: two columns
      {"\x1b[A\x1b[5;2R", Charset::kUtf8, "\x1b[A"},  // a cursor key typed before it
      {"\x1b[5;2", std::nullopt, "\x1b[5;2"},         // not all there yet
      {"\x1b[;2R", std::nullopt, "\x1b[;2R"},
      {"\x1b[99999999;2R", std::nullopt, "\x1b[99999999;2R"},
  };
  for (const Case& c : cases) {
    // TakeProbeAnswer edits its argument, so it gets a copy and the case keeps the original for
    // the failure message.
    std::string typed = c.typed;
    EXPECT_EQ(TakeProbeAnswer(typed), c.charset) << testing::PrintToString(c.typed);
    EXPECT_EQ(typed, c.left) << testing::PrintToString(c.typed);
  }
}

TEST(CallerCharsetTest, AUtf8CallersRoomHoldsTheProgramsBytesConverted) {
  CallerCharset utf8(Charset::kUtf8), cp437(Charset::kCp437);
  // The worst case for the room: 3000 / 3 lets 1000 bytes through, and at three bytes each they
  // fill the 3000 exactly.
  std::string program(1000, '\xdb');  // full blocks: three bytes each in UTF-8
  std::string out;
  utf8.ToCaller(std::string_view(program).substr(0, utf8.ProgramBytesFor(3000)), out);
  EXPECT_EQ(out.size(), 3000u);
  EXPECT_EQ(cp437.ProgramBytesFor(3000), 3000u);
  out.clear();
  cp437.ToCaller("\xdb\xb3", out);
  EXPECT_EQ(out, "\xdb\xb3");
  std::string typed;
  // E2 96 88 is the full block, DB in CP437. The first call has only two of its bytes, so the
  // converter must hold them until the third comes.
  utf8.ToProgram("\xe2\x96", typed);
  utf8.ToProgram("\x88x", typed);
  EXPECT_EQ(typed, "\xdbx");
}

}  // namespace
}  // namespace line::serve
