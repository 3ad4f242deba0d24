#include "toolkit/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace toolkit {
namespace {

bool IsSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  char u = UpperByte(c);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return 99;
}

double WholeNumberInBase(std::string_view text, std::size_t i, int base) {
  double value = 0;
  for (; i < text.size() && DigitValue(text[i]) < base; ++i)
    value = value * base + DigitValue(text[i]);
  return value;
}

template <typename T>
T RoundInto(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
  if (rounded <= double(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (rounded >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(rounded);
}

}  // namespace

double NumberFromText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSkipped(text[i])) ++i;
  if (i < text.size() && text[i] == '&') {
    ++i;
    if (i < text.size() && UpperByte(text[i]) == 'H') return WholeNumberInBase(text, i + 1, 16);
    if (i < text.size() && UpperByte(text[i]) == 'O') return WholeNumberInBase(text, i + 1, 8);
    return WholeNumberInBase(text, i, 8);
  }
  // Gather the number's bytes without the skipped ones, then convert them in one go.
  auto skip = [&] {
    while (i < text.size() && IsSkipped(text[i])) ++i;
  };
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::string mantissa;
  bool any_digit = false;
  for (skip(); i < text.size() && IsDigit(text[i]); skip()) {
    mantissa.push_back(text[i++]);
    any_digit = true;
  }
  if (i < text.size() && text[i] == '.') {
    mantissa.push_back('.');
    ++i;
    for (skip(); i < text.size() && IsDigit(text[i]); skip()) {
      mantissa.push_back(text[i++]);
      any_digit = true;
    }
  }
  if (!any_digit) return 0;
  long long exponent = 0;
  if (i < text.size()) {
    char e = UpperByte(text[i]);
    if (e == 'E' || e == 'D') {
      ++i;
      skip();
      bool exponent_negative = false;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        exponent_negative = text[i] == '-';
        ++i;
      }
      for (skip(); i < text.size() && IsDigit(text[i]); skip()) {
        if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        ++i;
      }
      if (exponent_negative) exponent = -exponent;
    }
  }
  std::string number = mantissa + "e" + std::to_string(exponent);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Overflow reads as infinity (clamped when stored), underflow as 0. Which one it is
    // follows from the place of the first significant digit, not from the exponent alone:
    // four hundred nines overflow without any exponent.
    std::size_t point = mantissa.find('.');
    if (point == std::string::npos) point = mantissa.size();
    std::size_t first = mantissa.find_first_not_of("0.");
    long long order = first == std::string::npos ? 0
                      : first < point            ? static_cast<long long>(point - first)
                                                 : -static_cast<long long>(first - point - 1);
    value = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

std::int16_t ToInteger(double value) { return RoundInto<std::int16_t>(value); }
std::int32_t ToLong(double value) { return RoundInto<std::int32_t>(value); }

std::string IntToText(int value) { return std::to_string(value); }
std::string LongToText(std::int64_t value) { return std::to_string(value); }

char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperByte(c);
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return result;
}

std::string TrimLeft(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(text.substr(start));
}

std::string TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

std::string Trim(std::string_view text) { return TrimLeft(TrimRight(text)); }

std::size_t Find(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  std::size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t FindNoCase(std::string_view text, std::string_view pattern) {
  if (text.empty()) return 0;
  if (pattern.empty()) return 1;
  // Compare folded bytes in place: this runs on every line of the big files.
  const char first = UpperByte(pattern[0]);
  // A first byte that is no letter matches only itself (control lines start with code 1):
  // the library's byte search then finds each place to compare.
  const bool first_has_case = first >= 'A' && first <= 'Z';
  const std::size_t last_start = text.size() - std::min(pattern.size(), text.size());
  for (std::size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (!first_has_case) {
      const void* at = std::memchr(text.data() + i, first, last_start - i + 1);
      if (at == nullptr) return 0;
      i = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    } else if (UpperByte(text[i]) != first) {
      continue;
    }
    std::size_t k = 1;
    while (k < pattern.size() && UpperByte(text[i + k]) == UpperByte(pattern[k])) ++k;
    if (k == pattern.size()) return i + 1;
  }
  return 0;
}

std::string LeftPart(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, count));
}

std::string RightPart(std::string_view text, std::size_t count) {
  return count >= text.size() ? std::string(text) : std::string(text.substr(text.size() - count));
}

std::string MidPart(std::string_view text, std::size_t position, std::size_t count) {
  if (position == 0 || position > text.size()) return {};
  return std::string(text.substr(position - 1, count));
}

std::string Blanks(std::size_t count) { return std::string(count, ' '); }
std::string Repeat(char byte, std::size_t count) { return std::string(count, byte); }

std::string TextBefore(std::string_view text, std::string_view delimiter) {
  std::size_t p = FindNoCase(text, delimiter);
  return p > 0 ? std::string(text.substr(0, p - 1)) : std::string(text);
}

std::string TextAfter(std::string_view text, std::string_view delimiter) {
  std::size_t p = FindNoCase(text, delimiter);
  if (p == 0) return std::string(text);
  return std::string(text.substr(p - 1 + delimiter.size()));
}

std::string TextBetween(std::string_view text, std::string_view first, std::string_view second) {
  return TextBefore(TextAfter(text, first), second);
}

std::string ZeroPad(int value, int width) {
  std::string digits = IntToText(value);
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return digits;
}

std::string StripTrailingBackslash(std::string_view path) {
  std::string trimmed = TrimRight(path);
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  return trimmed;
}

std::string FitToWidth(std::string& text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

namespace {

// Each occurrence of the pattern in the given text replaced once, left to right.
std::string ReplaceEachOnce(std::string_view text, std::string_view pattern,
                            std::string_view replacement) {
  std::string result;
  std::size_t from = 0;
  while (std::size_t p = FindNoCase(text.substr(from), pattern)) {
    result.append(text, from, p - 1);
    result.append(replacement);
    from += p - 1 + pattern.size();
  }
  result.append(text, from);
  return result;
}

// How far the restart loop may go before it is taken as never ending. A longer replacement
// can form the pattern with its neighbours again and again ("ab" by "bbaa" in "aabb" grows
// without end), and whether such a loop ends cannot be told in advance (it may end only after
// doubling the text once per byte): it may grow the text to sixteen times its length, with
// room for short texts. One as long as the pattern keeps the length and ends within the square
// of it (bubbling each byte past every other); the step count only guards against a cycle.
struct RestartLoopLimit {
  std::size_t size;
  std::size_t steps;
};
RestartLoopLimit LimitOf(std::size_t text_size, std::size_t replacement_size) {
  const std::size_t size = 16 * (text_size + replacement_size) + 256;
  return {size, (text_size + 1) * (text_size + 1) + size};
}

}  // namespace

std::string ReplaceAll(std::string& text, std::string_view pattern, std::string_view replacement) {
  if (pattern.empty()) {
    // The empty pattern occurs once, at the start of a non-empty text.
    if (!text.empty()) text.insert(0, replacement);
    return text;
  }
  // A replacement that holds the pattern forms it again at once: the loop could never end.
  if (FindNoCase(replacement, pattern)) {
    text = ReplaceEachOnce(text, pattern, replacement);
    return text;
  }
  // Replace the first remaining occurrence until none is left. No occurrence can start more
  // than a pattern's length before the last replacement (the text before it held none), so
  // the search resumes there instead of at the beginning. A shorter replacement always ends;
  // a longer or equal one ends within the limit or is taken as never ending.
  const bool may_run_forever = replacement.size() >= pattern.size();
  const RestartLoopLimit limit = LimitOf(text.size(), replacement.size());
  std::size_t steps = 0;
  std::string result = text;
  std::size_t from = 0;
  while (std::size_t p = FindNoCase(std::string_view(result).substr(from), pattern)) {
    if (may_run_forever && (result.size() > limit.size || ++steps > limit.steps)) {
      text = ReplaceEachOnce(text, pattern, replacement);
      return text;
    }
    std::size_t at = from + p - 1;
    result.replace(at, pattern.size(), replacement);
    from = at >= pattern.size() - 1 ? at - (pattern.size() - 1) : 0;
  }
  text = std::move(result);
  return text;
}

std::string StripControlCodes(std::string& text) {
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  // A code byte takes the byte after it along, whatever it is; all code-3 pairs go first.
  for (char code : {'\x03', '\x04'}) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == code) {
        ++i;
      } else {
        kept.push_back(text[i]);
      }
    }
    text = std::move(kept);
  }
  return text;
}

std::string HexByte(int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  int v = value & 0xFF;
  return {kDigits[v >> 4], kDigits[v & 15]};
}

std::string DottedFileName(std::string_view field) {
  return TrimRight(LeftPart(field, 8)) + "." + TrimRight(MidPart(field, 9, 3));
}

std::string NumberPicture(double value, int places) {
  double rounded = std::round(value);  // halves away from zero
  std::string digits;
  if (std::isfinite(rounded) && std::fabs(rounded) < 1e18) {
    digits = std::to_string(static_cast<long long>(rounded));
  } else {
    digits = std::isnan(rounded) ? "0" : (rounded < 0 ? "-1e+18" : "1e+18");
  }
  if (static_cast<int>(digits.size()) > places) return "%" + digits;
  return Blanks(static_cast<std::size_t>(places) - digits.size()) + digits;
}

std::int16_t ReadInt16(std::string_view bytes, std::size_t offset) {
  auto byte = [&](std::size_t i) -> unsigned {
    return offset + i < bytes.size() ? static_cast<unsigned char>(bytes[offset + i]) : 0u;
  };
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(byte(0) | byte(1) << 8));
}

std::int32_t ReadInt32(std::string_view bytes, std::size_t offset) {
  auto byte = [&](std::size_t i) -> std::uint32_t {
    return offset + i < bytes.size() ? static_cast<unsigned char>(bytes[offset + i]) : 0u;
  };
  return static_cast<std::int32_t>(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
}

void WriteInt16(std::string& bytes, std::size_t offset, std::int16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
  auto u = static_cast<std::uint16_t>(value);
  bytes[offset] = static_cast<char>(u & 0xFF);
  bytes[offset + 1] = static_cast<char>(u >> 8);
}

void WriteInt32(std::string& bytes, std::size_t offset, std::int32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes[offset + std::size_t(i)] = static_cast<char>(u >> (8 * i) & 0xFF);
}

std::string ReadField(std::string_view bytes, std::size_t offset, std::size_t width) {
  if (offset >= bytes.size()) return {};
  return std::string(bytes.substr(offset, width));
}

void WriteField(std::string& bytes, std::size_t offset, std::size_t width, std::string_view text) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, ' ');
  std::string value(text.substr(0, width));
  value.resize(width, ' ');
  bytes.replace(offset, width, value);
}

}  // namespace toolkit
