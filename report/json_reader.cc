/*
 * Takes JSON apart in one forward pass, each call moving at_ along text_ and throwing where the
 * text does not fit. When fewer bytes are left than a step needs, Refill brings more from the
 * source and moves base_, so that base_ + at_ stays the place in the whole text. open_ remembers
 * the brackets entered and whether a comma is due in the innermost. The caller must read or skip
 * one value after each true from NextMember or NextElement, since the next such call looks for a
 * comma or the closing bracket just there.
 */
#include "report/json_reader.h"

#include <charconv>

namespace report {

void JsonReader::Fail(const std::string& what) const { throw JsonError(what, base_ + at_); }

// Bytes already read are dropped before a new piece is added: with base_ 100 and at_ 5 it goes on
// from base_ 105 and at_ 0, the same offset. Indices into text_ and views of it taken before this
// call no longer hold after it.
bool JsonReader::Refill(std::size_t count) {
  while (text_.size() - at_ < count && more_) {
    if (at_ > 0) {
      buffer_.erase(0, at_);
      base_ += at_;
      at_ = 0;
      text_ = buffer_;
    }
    std::string_view piece = more_();
    if (piece.empty()) {
      more_ = nullptr;
      break;
    }
    buffer_.append(piece);
    text_ = buffer_;
  }
  return text_.size() - at_ >= count;
}

void JsonReader::SkipBlanks() {
  while (Ensure(1) &&
         (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
    ++at_;
  }
}

// A zero byte in the text looks like the end here, so callers for which that matters ask Ensure(1)
// as well.
char JsonReader::Peek() {
  SkipBlanks();
  return Ensure(1) ? text_[at_] : '\0';
}

void JsonReader::Expect(char wanted) {
  char got = Peek();
  if (!Ensure(1) || got != wanted) {
    Fail(std::string("expected '") + wanted + "', found " +
         (!Ensure(1) ? std::string("the end of the text") : "'" + std::string(1, got) + "'"));
  }
  ++at_;
}

void JsonReader::Open(char bracket, bool object) {
  Expect(bracket);
  // The bracket is already taken, so the offset is the one after it: the 65th '[' in a row from 0
  // fails at 65.
  if (open_.size() == kDeepest) Fail("nested deeper than " + std::to_string(kDeepest));
  open_.push_back({object});
}

// The comma is taken before the element it leads to. In [1,] the second call takes the comma and
// answers true, and reading the value then fails at the ']'.
bool JsonReader::Next(char closing) {
  if (open_.empty()) Fail("no object or array is open");
  if (Peek() == closing && Ensure(1)) {
    ++at_;
    open_.pop_back();
    return false;
  }
  if (!open_.back().first) Expect(',');
  open_.back().first = false;
  return true;
}

void JsonReader::BeginObject() { Open('{', true); }

bool JsonReader::NextMember(std::string& key) {
  if (!Next('}')) return false;
  if (Peek() != '"') Fail("expected a member's name");
  key = String();
  Expect(':');
  return true;
}

void JsonReader::BeginArray() { Open('[', false); }

bool JsonReader::NextElement() { return Next(']'); }

void JsonReader::TookElements(std::size_t bytes) {
  if (open_.empty() || open_.back().object || bytes > text_.size() - at_) {
    Fail("elements taken outside an array");
  }
  // With nothing taken, first must stay as it is, or the next call would want a comma before the
  // first element.
  if (bytes == 0) return;
  at_ += bytes;
  open_.back().first = false;
}

unsigned JsonReader::Hex4() {
  if (!Ensure(4)) Fail("a \\u escape needs four hex digits");
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text_[at_++];
    unsigned digit = c >= '0' && c <= '9'   ? unsigned(c - '0')
                     : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10)
                     : c >= 'A' && c <= 'F' ? unsigned(c - 'A' + 10)
                                            : 16;
    if (digit == 16) Fail("a \\u escape needs four hex digits");
    value = value * 16 + digit;
  }
  return value;
}

std::string JsonReader::String() {
  Expect('"');
  std::string out;
  while (true) {
    // Plain characters a run at a time.
    std::size_t plain = at_;
    while (plain < text_.size() && text_[plain] != '"' && text_[plain] != '\\' &&
           static_cast<unsigned char>(text_[plain]) >= 0x20) {
      ++plain;
    }
    out.append(text_.substr(at_, plain - at_));
    // Must come before Ensure, which may drop what lies before at_ and leave plain pointing
    // elsewhere.
    at_ = plain;
    if (!Ensure(1)) Fail("a string is not closed");
    char c = text_[at_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) {
      --at_;
      Fail("a control character stands unescaped in a string");
    }
    if (c != '\\') {
      // The run above stopped at the end of the buffered text and Ensure brought more: this is its
      // first character.
      out += c;
      continue;
    }
    if (!Ensure(1)) Fail("a string is not closed");
    char escape = text_[at_++];
    switch (escape) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned code = Hex4();
        if (code >= 0xD800 && code < 0xDC00 && Ensure(2) && text_.substr(at_, 2) == "\\u") {
          at_ += 2;
          unsigned low = Hex4();
          if (low < 0xDC00 || low >= 0xE000) Fail("a surrogate pair is broken");
          // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
          Fail("a surrogate stands alone");
        }
        // UTF-8 in one to four bytes, six bits in each after the first: 0xE9 becomes C3 A9.
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        --at_;
        Fail(std::string("\\") + escape + " is no escape");
    }
  }
}

// The number is copied to number_ a character at a time, as it may run over several pieces. The
// reference holds until the next call.
const std::string& JsonReader::NumberText() {
  SkipBlanks();
  number_.clear();
  auto take = [&](auto wanted) {
    if (!Ensure(1) || !wanted(text_[at_])) return false;
    number_ += text_[at_++];
    return true;
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto digits = [&] {
    std::size_t count = 0;
    while (take(is_digit)) ++count;
    return count;
  };
  const std::size_t start = base_ + at_;
  take([](char c) { return c == '-'; });
  std::size_t whole = digits();
  if (whole == 0) Fail("expected a number");
  // Only a minus can stand before the digits so far: in -01 the size 3 less the 2 digits gives
  // index 1, the 0. at_ is past the digits by now, so the offset comes from start.
  if (whole > 1 && number_[number_.size() - whole] == '0') {
    throw JsonError("a number starts with 0", start + (number_[0] == '-' ? 1 : 0));
  }
  if (take([](char c) { return c == '.'; }) && digits() == 0) Fail("a fraction needs digits");
  if (take([](char c) { return c == 'e' || c == 'E'; })) {
    take([](char c) { return c == '+' || c == '-'; });
    if (digits() == 0) Fail("an exponent needs digits");
  }
  return number_;
}

std::int64_t JsonReader::Integer() {
  const std::size_t start = offset();
  // Most numbers stand whole in what is read, the character after them too: read in place.
  const bool negative = at_ < text_.size() && text_[at_] == '-';
  const std::size_t digits_at = at_ + (negative ? 1 : 0);
  std::size_t last = digits_at;
  while (last < text_.size() && text_[last] >= '0' && text_[last] <= '9') ++last;
  // A number that touches the end of the buffered text may go on in the next piece, so a character
  // after it is required. Whatever is doubtful, a number out of range too, is left to NumberText
  // with at_ unmoved.
  if (last < text_.size() && last > digits_at && text_[last] != '.' && text_[last] != 'e' &&
      text_[last] != 'E' && (last - digits_at == 1 || text_[digits_at] != '0')) {
    std::int64_t whole = 0;
    auto [stop, failed] = std::from_chars(text_.data() + at_, text_.data() + last, whole);
    if (failed == std::errc() && stop == text_.data() + last) {
      at_ = last;
      return whole;
    }
  }
  const std::string& number = NumberText();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars stops at the point of 1.5, short of the end, so a fraction or exponent is refused
  // even where the value is whole, as in 2e3.
  if (error != std::errc() || end != number.data() + number.size()) {
    throw JsonError("expected a whole number in range, found " + number, start);
  }
  return value;
}

void JsonReader::Literal(std::string_view word) {
  SkipBlanks();
  if (!Ensure(word.size()) || text_.substr(at_, word.size()) != word) {
    Fail("expected " + std::string(word));
  }
  at_ += word.size();
}

bool JsonReader::Boolean() {
  if (Peek() == 't') {
    Literal("true");
    return true;
  }
  if (Peek() != 'f') Fail("expected true or false");
  Literal("false");
  return false;
}

bool JsonReader::Null() {
  if (Peek() != 'n') return false;
  Literal("null");
  return true;
}

void JsonReader::Skip() {
  // Nesting is followed here instead of by recursion, so deep text cannot exhaust the stack.
  const std::size_t depth = open_.size();
  while (true) {
    switch (Peek()) {
      case '{':
        BeginObject();
        break;
      case '[':
        BeginArray();
        break;
      case '"':
        String();
        break;
      case 't':
      case 'f':
        Boolean();
        break;
      case 'n':
        Literal("null");
        break;
      default:
        NumberText();
        break;
    }
    // The next value inside what this one opened, or after it, closing what ends.
    bool value_next = false;
    // After the 1 in [[1]] this closes both arrays and is done; after the 1 in [1, 2] it stops at
    // the 2.
    while (open_.size() > depth && !value_next) {
      std::string key;
      value_next = open_.back().object ? NextMember(key) : NextElement();
    }
    if (!value_next) return;
  }
}

void JsonReader::End() {
  if (Peek() != '\0' || Ensure(1)) Fail("text follows the end of the value");
}

}  // namespace report
