#include "toolkit/text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace toolkit {
namespace {

TEST(NumberFromText, ReadsTheNumberAtTheStart) {
  struct Case {
    std::string text;
    double value;
  };
  // Blanks, tabs and line ends are skipped even between digits, so " 12 34" reads as 1234. Reading
  // stops at the first character that can't continue the number, and a text with no number at its
  // start gives 0.
  const Case cases[] = {
      {" 12 34", 1234}, {"-3.5E2", -350}, {"-3.5e+2x", -350},  {"2.5D1", 25},
      {"1 . 5", 1.5},   {"&H1F", 31},     {"&h1f", 31},        {"&O17", 15},
      {"&17", 15},      {"&H 1F", 0},  // no blanks inside a based number
      {"=5", 0},        {"", 0},          {"3 apples", 3},     {"12=word", 12},
      {"\t\r\n7", 7},   {"+8", 8},        {".25", 0.25},       {"-", 0},
      {"5E", 5},        {"007", 7},       {"1e999", INFINITY}, {"1e-999", 0},
  };
  for (const auto& c : cases) {
    // The doubles are compared exactly, without a tolerance, so a reader that is off in the last
    // bit fails here.
    EXPECT_EQ(NumberFromText(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

TEST(NumberFromText, StoredIntoFieldsRoundsHalfToEvenAndClamps) {
  // A half goes to the even neighbour: 2.5 and -2.5 go to 2 and -2, but 3.5 goes to 4. 2.51 is
  // past the half and goes up.
  EXPECT_EQ(ToInteger(2.5), 2);
  EXPECT_EQ(ToInteger(3.5), 4);
  EXPECT_EQ(ToInteger(-2.5), -2);
  EXPECT_EQ(ToInteger(2.51), 3);
  // Values out of range stop at the nearest limit. Wrapping into 16 bits would turn 40000 into
  // -25536.
  EXPECT_EQ(ToInteger(40000), 32767);
  EXPECT_EQ(ToInteger(-40000), -32768);
  // NaN compares false with both limits, so clamping by comparisons alone would not settle its
  // result; it must come out as 0.
  EXPECT_EQ(ToInteger(NAN), 0);
  EXPECT_EQ(ToLong(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the lowest value
  // can't be written as one literal of that type.
  EXPECT_EQ(ToLong(-1e12), -2147483647 - 1);
  EXPECT_EQ(ToLong(123456.5), 123456);
}

TEST(CaseFolding, ChangesOnlyAsciiLetters) {
  std::string high = "\xe4\xc4\x80\xff";
  // The characters {, ` and @ sit directly beside the letter ranges in ASCII, so a range that is
  // one too wide shows up here.
  EXPECT_EQ(UpperCase("abz{`@" + high), "ABZ{`@" + high);
  EXPECT_EQ(LowerCase("ABZ[@" + high), "abz[@" + high);
  EXPECT_EQ(FindNoCase("x\xe4y", "\xc4"), 0u);
}

TEST(Search, FindsPositionsByTheRules) {
  EXPECT_EQ(FindNoCase("NetDir=C:\\X", "netdir="), 1u);
  EXPECT_EQ(FindNoCase("abc", ""), 1u);
  EXPECT_EQ(FindNoCase("", ""), 0u);
  EXPECT_EQ(FindNoCase("", "a"), 0u);
  EXPECT_EQ(Find("aAa", "a"), 1u);
  EXPECT_EQ(Find("AAa", "a"), 3u);
  EXPECT_EQ(FindNoCase("xxCLIENT=3", "client="), 3u);
  // Patterns whose first byte is no letter: every place it stands is compared, up to the
  // last one the pattern still fits after.
  struct Case {
    std::string_view text, pattern;
    std::size_t at;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"\x01INTL\x01msgid: 2:250/7", "\x01MSGID: ", 6},
           {"\x01MSGI\x01MSGID:", "\x01MSGID: ", 0},
           {"text\r * origin: x\r * Origin: y", "\r * Origin: ", 5},
           {"a=b", "=", 2},
           {"ab=", "=", 3},
           {"=", "==", 0},
           {"x=", "=x", 0},
           {"=x==", "==", 3},
       }) {
    EXPECT_EQ(FindNoCase(c.text, c.pattern), c.at) << c.text << " / " << c.pattern;
  }
}

TEST(Parts, TextBeforeAfterBetween) {
  EXPECT_EQ(TextAfter("a=b=c", "="), "b=c");
  EXPECT_EQ(TextBefore("a=b=c", "="), "a");
  // Without the separator both functions return the whole text, so the result alone doesn't tell a
  // caller whether the separator was there.
  EXPECT_EQ(TextAfter("abc", "="), "abc");
  EXPECT_EQ(TextBefore("abc", "="), "abc");
  EXPECT_EQ(TextAfter("key=", "="), "");
  std::string file = "first=1\rNETDIR=C:\\NET\\ONE\r\nmore";
  // The start mark matches in any case, and the value ends before the first carriage return after
  // it. When no end mark follows, as in the next check, the value runs to the end of the text.
  EXPECT_EQ(TextBetween(file, "netdir=", "\r"), "C:\\NET\\ONE");
  EXPECT_EQ(TextBetween("netdir=D:\\LAST", "netdir=", "\r"), "D:\\LAST");
  EXPECT_EQ(LeftPart("abc", 5), "abc");
  EXPECT_EQ(RightPart("abc", 2), "bc");
  EXPECT_EQ(MidPart("abc", 4, 1), "");
  EXPECT_EQ(MidPart("abc", 2), "bc");
}

TEST(NumberText, DropsTheSignBlank) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-7), "-7");
  EXPECT_EQ(LongToText(1234567), "1234567");
  EXPECT_EQ(ZeroPad(123, 10), "0000000123");
  // The width is a minimum: a number with more digits is kept whole, never cut.
  EXPECT_EQ(ZeroPad(12345, 3), "12345");
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(255), "FF");
}

TEST(Fields, BackslashWidthAndNames) {
  // Trailing blanks go first, and then a single backslash. Of two backslashes one stays, and a
  // text without a trailing backslash keeps its leading blanks.
  EXPECT_EQ(StripTrailingBackslash("C:\\KOVA\\   "), "C:\\KOVA");
  EXPECT_EQ(StripTrailingBackslash("C:\\"), "C:");
  EXPECT_EQ(StripTrailingBackslash("C:\\X\\\\"), "C:\\X\\");
  EXPECT_EQ(StripTrailingBackslash("  A"), "  A");
  EXPECT_EQ(StripTrailingBackslash(""), "");
  std::string text = "abc";
  EXPECT_EQ(FitToWidth(text, 5), "abc  ");
  EXPECT_EQ(text, "abc  ");
  text = "abcdef";
  EXPECT_EQ(FitToWidth(text, 3), "abc");
  // The first eight characters are the name and the rest is the extension, each without its
  // padding. The dot stays even when the extension is blank.
  EXPECT_EQ(DottedFileName("NAME    EXT"), "NAME.EXT");
  EXPECT_EQ(DottedFileName("NAME       "), "NAME.");
  EXPECT_EQ(Trim("  a\t "), "a\t");
}

TEST(ReplaceAll, ReplacesUntilNoneIsLeft) {
  struct Case {
    std::string text, pattern, replacement, expected;
  };
  // Each replacement is followed by a new search from the beginning, so four blanks shrink to
  // three, two and then one. An empty pattern matches once, at the front.
  const Case cases[] = {
      {"a    b", "  ", " ", "a b"},
      {"xABCx", "abc", "-", "x-x"},
      {"aaaa", "aa", "a", "a"},
      {"abab", "ab", "b", "bb"},    // formed again with the neighbour: "bab" -> "bb"
      {"aXa", "a", "aa", "aaXaa"},  // the replacement holds the pattern: once each
      {"aXa", "A", "xa", "xaXxa"},
      {"abc", "", "-", "-abc"},
      {"", "", "-", ""},
      {"none", "zz", "y", "none"},
      {"aaab", "ab", "b", "b"},            // each shortening step may form the pattern again
      {"\xe4\xc4", "\xe4", "-", "-\xc4"},  // bytes above 127 match only themselves
      // A replacement as long as the pattern or longer is followed by a new search from the
      // beginning too, and so takes the occurrences it forms.
      {"aab", "ab", "ba", "baa"},  // aab, aba, baa
      {"abb", "ab", "xa", "xxa"},  // abb, xab, xxa
      {"xABbx", "ab", "xa", "xxxax"},
      {"abbb", "ab", "baa", "bbbaaaaaaaa"},                  // doubles the a's at each b, and ends
      {"aaaaaaaabbbbbbbb", "ab", "ba", "bbbbbbbbaaaaaaaa"},  // 64 steps for 16 bytes
      // Where the loop never ends each occurrence of the given text is replaced once: the
      // replacement holds the pattern (in any case), or it forms the pattern again without end.
      {"ABab", "ab", "AB", "ABAB"},
      {"aabb", "ab", "bbaa", "abbaab"},
      {"xaabbx", "ab", "bbaa", "xabbaabx"},
      // One that would end only after doubling the text forty times is taken as never ending.
      {"a" + std::string(40, 'b'), "ab", "baa", "baa" + std::string(39, 'b')},
  };
  for (const auto& c : cases) {
    // ReplaceAll changes the string it is given, so it works on a copy and the table's text stays
    // as it was for the failure message.
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.pattern, c.replacement), c.expected) << "text " << c.text;
    EXPECT_EQ(text, c.expected);
  }
}

TEST(StripControlCodes, RemovesCodePairsAndBlanksNuls) {
  // The literal is split after \x03 because a hex escape takes every hex digit that follows, and
  // 5, a and b are all hex digits.
  std::string text = std::string("\x03") + "5ab" + std::string(1, '\0');
  EXPECT_EQ(StripControlCodes(text), "ab ");
  text =
      "\x03\x03x\x04"
      "1y\x03";
  // The first 3 takes the second as its partner, the last 3 goes alone, and then the 4 takes the
  // 1, which leaves "xy".
  EXPECT_EQ(StripControlCodes(text), "xy");
  text = "\x04\x03Z";  // code-3 pairs go first: the 4 is left alone with nothing after it
  EXPECT_EQ(StripControlCodes(text), "");
}

TEST(NumberPicture, RoundsAndMarksOverflow) {
  // A half goes up here, 12.5 to 13, where ToInteger would give the even 12.
  EXPECT_EQ(NumberPicture(12.5, 3), " 13");
  EXPECT_EQ(NumberPicture(100, 3), "100");
  // A number too wide for the picture is written in full after a percent sign, so the result is
  // longer than the width asked for. Code that lays out columns must allow for that.
  EXPECT_EQ(NumberPicture(1234, 3), "%1234");
  EXPECT_EQ(NumberPicture(123456, 5), "%123456");
  EXPECT_EQ(NumberPicture(-12, 5), "  -12");
}

TEST(RecordFields, LittleEndianAndBlankFilled) {
  std::string record(6, ' ');
  WriteInt16(record, 0, -2);
  WriteInt32(record, 2, 0x01020304);
  // The low byte comes first: -2 is FE FF, and 0x01020304 is stored as 04 03 02 01.
  EXPECT_EQ(record, std::string("\xfe\xff\x04\x03\x02\x01", 6));
  EXPECT_EQ(ReadInt16(record, 0), -2);
  EXPECT_EQ(ReadInt32(record, 2), 0x01020304);
  EXPECT_EQ(ReadInt16(record, 5), 1);  // a field cut by the record's end reads as far as it goes
  // A text longer than its field is cut at the field's width, so the bytes behind it stay
  // untouched. A shorter one is filled with blanks, which wipes out the rest of the old value.
  WriteField(record, 1, 3, "abcdef");
  EXPECT_EQ(ReadField(record, 1, 3), "abc");
  WriteField(record, 1, 3, "z");
  EXPECT_EQ(ReadField(record, 0, 10).substr(1, 3), "z  ");
}

TEST(NumberFromText, CornerCasesOfTheReader) {
  struct Case {
    std::string text;
    double value;
  };
  const std::string nines(400, '9');
  // An exponent letter without digits after it is ignored, so "5Dogs" is 5. Digits and exponent
  // count together: 1e309 alone would overflow, yet "0.00001e309" is 1e304. In a based number the
  // first digit outside the base ends it, so "&789" is 7.
  const Case cases[] = {
      {"- 5", -5},
      {" + 7", 7},
      {"1 2 . 5 E 1", 125},
      {"1E 2", 100},
      {"1e+ 2", 100},
      {"1E-2", 0.01},
      {"3d-1", 0.3},
      {"5.E1", 50},
      {"1.2.3", 1.2},
      {"1ex", 1},
      {"5Dogs", 5},
      {"E5", 0},
      {"D5", 0},
      {".", 0},
      {"--5", 0},
      {"+-5", 0},
      {"-&H10", 0},  // a based number has no sign
      {" &H10", 16},
      {"&H1 0", 1},
      {"&HFFz", 255},
      {"&H", 0},
      {"&O", 0},
      {"&o7", 7},
      {"&8", 0},
      {"&789", 7},
      {"& H1", 0},
      {std::string("\0"
                   "5",
                   2),
       0},  // NUL is not skipped
      {"12\x80", 12},
      {std::string(400, '0') + "1", 1},
      {nines, INFINITY},  // many digits overflow without any exponent
      {"-" + nines, -INFINITY},
      {"1" + std::string(400, '0'), INFINITY},
      {"0." + std::string(400, '0') + "1", 0},
      {"0.00001e309", 1e304},
      {"1e999999999999", INFINITY},
  };
  for (const auto& c : cases) {
    // Some texts are 400 characters long, so the message shows only the first 40.
    EXPECT_EQ(NumberFromText(c.text), c.value) << "text \"" << c.text.substr(0, 40) << "\"";
  }
}

TEST(NumberFromText, RoundingIntoFieldsTable) {
  struct Case {
    double value;
    std::int32_t integer, long_value;
  };
  // Rounding comes before clamping: 32767.5 rounds to the even 32768, which the long field keeps
  // and the integer field cuts to 32767. -32768.5 rounds to -32768 and fits both.
  const Case cases[] = {
      {0.5, 0, 0},
      {1.5, 2, 2},
      {-0.5, 0, 0},
      {-1.5, -2, -2},
      {-2.4999, -2, -2},
      {32767.5, 32767, 32768},  // clamped into the integer field
      {-32768.5, -32768, -32768},
      {-32769, -32768, -32769},
      {2147483646.5, 32767, 2147483646},
      {2147483647.5, 32767, 2147483647},
      {INFINITY, 32767, 2147483647},
      {-INFINITY, -32768, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToInteger(c.value), c.integer) << c.value;
    EXPECT_EQ(ToLong(c.value), c.long_value) << c.value;
  }
  EXPECT_EQ(ToInteger(NumberFromText("2.5")), 2);
  EXPECT_EQ(ToInteger(NumberFromText(" 3 . 5")), 4);
  EXPECT_EQ(ToInteger(NumberFromText("99999")), 32767);
}

TEST(CaseFolding, EveryByteAbove127AndBetweenTheLettersStays) {
  // The counter is an int because a char can't reach 256, and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool lower = b >= 'a' && b <= 'z', upper = b >= 'A' && b <= 'Z';
    std::string one(1, c);
    EXPECT_EQ(UpperCase(one), std::string(1, lower ? static_cast<char>(b - 32) : c)) << b;
    EXPECT_EQ(LowerCase(one), std::string(1, upper ? static_cast<char>(b + 32) : c)) << b;
    EXPECT_EQ(UpperByte(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
  // Latin-1 pairs that differ by 32 like the ASCII letters are not folded.
  EXPECT_EQ(FindNoCase("\xe0\xe9", "\xc0"), 0u);
  EXPECT_EQ(FindNoCase("x\xc9", "\xc9"), 2u);
  // The literals are split so that the c and d after \xe4 and the e and f after \xc4 are not read
  // as more hex digits. The separator \xc4 must pass over \xe4, though the two differ by 32 like a
  // letter pair.
  EXPECT_EQ(TextBefore("ab\xe4"
                       "cd\xc4"
                       "ef",
                       "\xc4"),
            "ab\xe4"
            "cd");
  EXPECT_EQ(TextAfter("NETDIR=x", "netdir="), "x");
  EXPECT_EQ(TextBefore("abcDEFdef", "de"), "abc");
}

TEST(Trimming, RemovesBlanksOnly) {
  EXPECT_EQ(TrimLeft("  \ta "), "\ta ");
  EXPECT_EQ(TrimRight(" a\t  "), " a\t");
  // The length is given because a plain literal would end at the NUL. NUL, tab and line ends are
  // not blanks and stay.
  EXPECT_EQ(Trim(std::string(" \0 ", 3)), std::string(1, '\0'));
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\r\n"), "\r\n");
}

TEST(Search, EmptyTextsAndPatternsAtTheEdges) {
  struct Case {
    std::string text, pattern;
    std::size_t exact, no_case;
  };
  // The two numbers are the exact position and the one that ignores case. They differ where an
  // earlier match has other case: "XY" in "xyXY" is at 3 exactly, but at 1 without case.
  const Case cases[] = {
      {"", "", 0, 0},
      {"", "a", 0, 0},
      {"a", "", 1, 1},
      {"abc", "abcd", 0, 0},
      {"abc", "c", 3, 3},
      {"abc", "C", 0, 3},
      {"aaa", "AA", 0, 1},
      {"xyXY", "XY", 3, 1},
      {"abc", "abc", 1, 1},
      {" ", " ", 1, 1},
      {std::string("a\0b", 3), std::string(1, '\0'), 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Find(c.text, c.pattern), c.exact) << c.text << " / " << c.pattern;
    EXPECT_EQ(FindNoCase(c.text, c.pattern), c.no_case) << c.text << " / " << c.pattern;
  }
}

TEST(Parts, CountsAndPositionsBeyondWhatIsThere) {
  EXPECT_EQ(LeftPart("", 3), "");
  EXPECT_EQ(LeftPart("abc", 0), "");
  EXPECT_EQ(RightPart("abc", 0), "");
  EXPECT_EQ(RightPart("abc", 5), "abc");
  EXPECT_EQ(RightPart("", 1), "");
  EXPECT_EQ(MidPart("abc", 3, 5), "c");
  EXPECT_EQ(MidPart("abc", 1, 0), "");
  // Position 0 lies before the first character and gives an empty text, as a position past the end
  // does.
  EXPECT_EQ(MidPart("abc", 0, 2), "");
  EXPECT_EQ(MidPart("", 1, 1), "");
  EXPECT_EQ(MidPart("abc", 99), "");
  EXPECT_EQ(Blanks(0), "");
  EXPECT_EQ(Blanks(3), "   ");
  EXPECT_EQ(Repeat('=', 4), "====");
  // Without the start mark the value begins at the start of the text, and the end mark still cuts
  // it.
  EXPECT_EQ(TextBetween("no first here\rx", "netdir=", "\r"), "no first here");
  EXPECT_EQ(TextBetween("netdir=", "netdir=", "\r"), "");
  EXPECT_EQ(TextAfter("abc", ""), "abc");
  EXPECT_EQ(TextBefore("", "="), "");
}

TEST(NumberText, ExtremesAndPadding) {
  EXPECT_EQ(IntToText(-32768), "-32768");
  EXPECT_EQ(IntToText(32767), "32767");
  EXPECT_EQ(LongToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LongToText(40000), "40000");
  EXPECT_EQ(ZeroPad(0, 3), "000");
  EXPECT_EQ(ZeroPad(5, 0), "5");
  EXPECT_EQ(ZeroPad(123, 3), "123");
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(15), "0F");
  EXPECT_EQ(HexByte(16), "10");
  std::string text = "abc";
  EXPECT_EQ(FitToWidth(text, 0), "");
  EXPECT_EQ(DottedFileName("AB"), "AB.");
  // Eleven characters fill both parts, eight and three. A name shorter than eight, as in the check
  // before, still gets its dot.
  EXPECT_EQ(DottedFileName("ABCDEFGHIJK"), "ABCDEFGH.IJK");
}

TEST(StripControlCodes, CodeBytesTakeWhateverFollows) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"ab\x03", "ab"},                  // a code byte at the end goes alone
      {"\x04\x04", ""},                  // the second 4 is the first one's partner
      {std::string("\x03\0z", 3), "z"},  // the NUL became a blank, then the partner
      {"\x04"
       "A\x03"
       "5x",
       "x"},  // 3 pairs first, then 4 pairs
      {"\x03\x04"
       "Bc",
       "Bc"},  // the 4 is taken by the 3: "B" stays
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(StripControlCodes(text), c.expected);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(RecordFields, FieldsBeyondTheRecord) {
  std::string record = "ab";
  WriteField(record, 4, 3, "xy");
  EXPECT_EQ(record, "ab  xy ");  // blanks up to the field
  // A field that starts past the end of the record reads as empty, not as blanks; one that starts
  // inside it gives only the characters that are there.
  EXPECT_EQ(ReadField(record, 20, 3), "");
  EXPECT_EQ(ReadField(record, 5, 5), "y ");
  // The missing high bytes count as zero.
  EXPECT_EQ(ReadInt32("\x01", 0), 1);
  std::string bytes;
  WriteInt16(bytes, 1, 0x1234);
  // The gap before a number is filled with NUL bytes, whereas WriteField fills it with blanks.
  EXPECT_EQ(bytes, std::string("\0\x34\x12", 3));
}

}  // namespace
}  // namespace toolkit
