// Text primitives of the whole system. A text is a std::string of 8-bit bytes; nothing here
// looks at a locale, and case folding changes only the ASCII letters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit {

// Number from text: blanks, tabs, CR and LF are skipped anywhere; a sign, digits, a fraction
// and an exponent ("E" or "D"); "&H" hex, "&O" or "&" octal. Stops at the first byte that
// cannot continue the number; no number reads as 0.
double NumberFromText(std::string_view text);

// A value stored into a 16-bit integer or 32-bit long field: rounded half to even, then
// clamped to the field's range (NaN gives 0).
std::int16_t ToInteger(double value);
std::int32_t ToLong(double value);

// Number to text without the sign blank: "-" and digits, or digits alone.
std::string IntToText(int value);
std::string LongToText(std::int64_t value);

// Case folding of "a" to "z" and "A" to "Z" only.
char UpperByte(char c);
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

// Trimming removes blanks (code 32) only.
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);

// Position (1-based) of the first occurrence of `pattern`, bytes compared exactly; 0 when
// absent. The empty pattern is found at 1 of any non-empty text, nothing in an empty text.
std::size_t Find(std::string_view text, std::string_view pattern);
// The same with both sides upper-cased.
std::size_t FindNoCase(std::string_view text, std::string_view pattern);

// The first n bytes, the last n bytes, n bytes from a 1-based position.
std::string LeftPart(std::string_view text, std::size_t count);
std::string RightPart(std::string_view text, std::size_t count);
std::string MidPart(std::string_view text, std::size_t position,
                    std::size_t count = std::string_view::npos);

std::string Blanks(std::size_t count);
std::string Repeat(char byte, std::size_t count);

std::string TextBefore(std::string_view text, std::string_view delimiter);
std::string TextAfter(std::string_view text, std::string_view delimiter);
std::string TextBetween(std::string_view text, std::string_view first, std::string_view second);

std::string ZeroPad(int value, int width);
std::string StripTrailingBackslash(std::string_view path);
// In and out: the caller's text becomes the result, which is also returned.
std::string FitToWidth(std::string& text, std::size_t width);
// ReplaceAll replaces the first occurrence (found without regard to case) and starts again at
// the beginning until none is left, so a replacement also takes occurrences it forms with its
// neighbours ("  " by " " leaves no run of blanks; "ab" by "ba" turns "aab" into "baa"). Where
// that loop could never end (the replacement holds the pattern, or the text keeps growing past
// sixteen times its length) each occurrence of the given text is replaced once, left to right.
// The empty pattern occurs once, at the start of a non-empty text.
std::string ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement);
std::string StripControlCodes(std::string& text);

std::string HexByte(int value);
// An 11-byte name field (8 name, 3 extension) as "NAME.EXT", both parts trimmed at the right.
std::string DottedFileName(std::string_view field);

// A number in a picture of `places` "#" characters: rounded (halves away from zero) and
// right-aligned; a number too wide for the field is printed whole after a "%".
std::string NumberPicture(double value, int places);

// Little-endian fields of host records.
std::int16_t ReadInt16(std::string_view bytes, std::size_t offset);
std::int32_t ReadInt32(std::string_view bytes, std::size_t offset);
void WriteInt16(std::string& bytes, std::size_t offset, std::int16_t value);
void WriteInt32(std::string& bytes, std::size_t offset, std::int32_t value);
// A fixed-length text field: `width` bytes from `offset` (as far as the record goes).
std::string ReadField(std::string_view bytes, std::size_t offset, std::size_t width);
// Stores a text into a fixed-length field: cut to the width or filled with blanks.
void WriteField(std::string& bytes, std::size_t offset, std::size_t width, std::string_view text);

}  // namespace toolkit
