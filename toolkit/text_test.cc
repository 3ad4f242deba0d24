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
  const Case cases[] = {
      {" 12 34", 1234}, {"-3.5E2", -350}, {"-3.5e+2x", -350},  {"2.5D1", 25},
      {"1 . 5", 1.5},   {"&H1F", 31},     {"&h1f", 31},        {"&O17", 15},
      {"&17", 15},      {"&H 1F", 0},  // no blanks inside a based number
      {"=5", 0},        {"", 0},          {"3 apples", 3},     {"12=word", 12},
      {"\t\r\n7", 7},   {"+8", 8},        {".25", 0.25},       {"-", 0},
      {"5E", 5},        {"007", 7},       {"1e999", INFINITY}, {"1e-999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberFromText(c.text), c.value) << "text \"" << c.text << "\"";
  }
}

TEST(NumberFromText, StoredIntoFieldsRoundsHalfToEvenAndClamps) {
  EXPECT_EQ(ToInteger(2.5), 2);
  EXPECT_EQ(ToInteger(3.5), 4);
  EXPECT_EQ(ToInteger(-2.5), -2);
  EXPECT_EQ(ToInteger(2.51), 3);
  EXPECT_EQ(ToInteger(40000), 32767);
  EXPECT_EQ(ToInteger(-40000), -32768);
  EXPECT_EQ(ToInteger(NAN), 0);
  EXPECT_EQ(ToLong(1e12), 2147483647);
  EXPECT_EQ(ToLong(-1e12), -2147483647 - 1);
  EXPECT_EQ(ToLong(123456.5), 123456);
}

TEST(CaseFolding, ChangesOnlyAsciiLetters) {
  std::string high = "\xe4\xc4\x80\xff";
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
}

TEST(Parts, TextBeforeAfterBetween) {
  EXPECT_EQ(TextAfter("a=b=c", "="), "b=c");
  EXPECT_EQ(TextBefore("a=b=c", "="), "a");
  EXPECT_EQ(TextAfter("abc", "="), "abc");
  EXPECT_EQ(TextBefore("abc", "="), "abc");
  EXPECT_EQ(TextAfter("key=", "="), "");
  std::string file = "first=1\rNETDIR=C:\\NET\\ONE\r\nmore";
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
  EXPECT_EQ(ZeroPad(12345, 3), "12345");
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(255), "FF");
}

TEST(Fields, BackslashWidthAndNames) {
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
  EXPECT_EQ(DottedFileName("NAME    EXT"), "NAME.EXT");
  EXPECT_EQ(DottedFileName("NAME       "), "NAME.");
  EXPECT_EQ(Trim("  a\t "), "a\t");
}

TEST(ReplaceAll, ReplacesUntilNoneIsLeft) {
  struct Case {
    std::string text, pattern, replacement, expected;
  };
  const Case cases[] = {
      {"a    b", "  ", " ", "a b"}, {"xABCx", "abc", "-", "x-x"}, {"aaaa", "aa", "a", "a"},
      {"abab", "ab", "b", "bb"},    // formed again with the neighbour: "bab" -> "bb"
      {"aXa", "a", "aa", "aaXaa"},  // the replacement holds the pattern: once each
      {"aXa", "A", "xa", "xaXxa"},  {"abc", "", "-", "-abc"},     {"", "", "-", ""},
      {"none", "zz", "y", "none"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(ReplaceAll(text, c.pattern, c.replacement), c.expected) << "text " << c.text;
    EXPECT_EQ(text, c.expected);
  }
}

TEST(StripControlCodes, RemovesCodePairsAndBlanksNuls) {
  std::string text = std::string("\x03") + "5ab" + std::string(1, '\0');
  EXPECT_EQ(StripControlCodes(text), "ab ");
  text =
      "\x03\x03x\x04"
      "1y\x03";
  EXPECT_EQ(StripControlCodes(text), "xy");
  text = "\x04\x03Z";  // code-3 pairs go first: the 4 is left alone with nothing after it
  EXPECT_EQ(StripControlCodes(text), "");
}

TEST(NumberPicture, RoundsAndMarksOverflow) {
  EXPECT_EQ(NumberPicture(12.5, 3), " 13");
  EXPECT_EQ(NumberPicture(100, 3), "100");
  EXPECT_EQ(NumberPicture(1234, 3), "%1234");
  EXPECT_EQ(NumberPicture(123456, 5), "%123456");
  EXPECT_EQ(NumberPicture(-12, 5), "  -12");
}

TEST(RecordFields, LittleEndianAndBlankFilled) {
  std::string record(6, ' ');
  WriteInt16(record, 0, -2);
  WriteInt32(record, 2, 0x01020304);
  EXPECT_EQ(record, std::string("\xfe\xff\x04\x03\x02\x01", 6));
  EXPECT_EQ(ReadInt16(record, 0), -2);
  EXPECT_EQ(ReadInt32(record, 2), 0x01020304);
  EXPECT_EQ(ReadInt16(record, 5), 1);  // a field cut by the record's end reads as far as it goes
  WriteField(record, 1, 3, "abcdef");
  EXPECT_EQ(ReadField(record, 1, 3), "abc");
  WriteField(record, 1, 3, "z");
  EXPECT_EQ(ReadField(record, 0, 10).substr(1, 3), "z  ");
}

}  // namespace
}  // namespace toolkit
