#include "report/json_reader.h"

#include <charconv>

namespace report {

void JsonReader::Fail(const std::string& what) const { throw JsonError(what, at_); }

void JsonReader::SkipBlanks() {
  while (at_ < text_.size() &&
         (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
    ++at_;
  }
}

char JsonReader::Peek() {
  SkipBlanks();
  return at_ < text_.size() ? text_[at_] : '\0';
}

void JsonReader::Expect(char wanted) {
  char got = Peek();
  if (got != wanted || at_ >= text_.size()) {
    Fail(std::string("expected '") + wanted + "', found " +
         (at_ >= text_.size() ? std::string("the end of the text")
                              : "'" + std::string(1, got) + "'"));
  }
  ++at_;
}

void JsonReader::Open(char bracket, bool object) {
  Expect(bracket);
  if (open_.size() == kDeepest) Fail("nested deeper than " + std::to_string(kDeepest));
  open_.push_back({object});
}

bool JsonReader::Next(char closing) {
  if (open_.empty()) Fail("no object or array is open");
  if (Peek() == closing && at_ < text_.size()) {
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

unsigned JsonReader::Hex4() {
  if (text_.size() - at_ < 4) Fail("a \\u escape needs four hex digits");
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
    if (at_ >= text_.size()) Fail("a string is not closed");
    char c = text_[at_++];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) {
      --at_;
      Fail("a control character stands unescaped in a string");
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (at_ >= text_.size()) Fail("a string is not closed");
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
        if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
          at_ += 2;
          unsigned low = Hex4();
          if (low < 0xDC00 || low >= 0xE000) Fail("a surrogate pair is broken");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xD800 && code < 0xE000) {
          Fail("a surrogate stands alone");
        }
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

std::string_view JsonReader::NumberText() {
  SkipBlanks();
  std::size_t start = at_;
  auto digits = [&] {
    std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ - from;
  };
  if (at_ < text_.size() && text_[at_] == '-') ++at_;
  std::size_t whole_at = at_;
  std::size_t whole = digits();
  if (whole == 0) Fail("expected a number");
  if (whole > 1 && text_[whole_at] == '0') {
    at_ = whole_at;
    Fail("a number starts with 0");
  }
  if (at_ < text_.size() && text_[at_] == '.') {
    ++at_;
    if (digits() == 0) Fail("a fraction needs digits");
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (digits() == 0) Fail("an exponent needs digits");
  }
  return text_.substr(start, at_ - start);
}

std::int64_t JsonReader::Integer() {
  std::size_t start = (SkipBlanks(), at_);
  std::string_view number = NumberText();
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) {
    at_ = start;
    Fail("expected a whole number in range, found " + std::string(number));
  }
  return value;
}

void JsonReader::Literal(std::string_view word) {
  SkipBlanks();
  if (text_.substr(at_, word.size()) != word) Fail("expected " + std::string(word));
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
    while (open_.size() > depth && !value_next) {
      std::string key;
      value_next = open_.back().object ? NextMember(key) : NextElement();
    }
    if (!value_next) return;
  }
}

void JsonReader::End() {
  if (Peek() != '\0' || at_ < text_.size()) Fail("text follows the end of the value");
}

}  // namespace report
