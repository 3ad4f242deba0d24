// A reader of JSON text that walks it in order, value by value, keeping nothing but the place
// it has reached: a file of millions of areas is read without a tree of it in memory. Every
// fault (bad syntax, a value of another kind than asked, nesting beyond reason) throws
// JsonError with the byte offset where it was found.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace report {

class JsonError : public std::runtime_error {
 public:
  JsonError(const std::string& what, std::size_t offset)
      : std::runtime_error(what), offset_(offset) {}
  std::size_t offset() const { return offset_; }  // from 0

 private:
  std::size_t offset_;
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}
  // Reads the text a piece at a time, as `more` gives them (the empty piece at the end): a
  // file of many megabytes is never in memory whole.
  using Source = std::function<std::string_view()>;
  explicit JsonReader(Source more) : more_(std::move(more)) {}
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // An object: BeginObject, then NextMember until it is false, reading each member's value
  // (or Skip) in between.
  void BeginObject();
  bool NextMember(std::string& key);
  // An array the same way: NextElement until false.
  void BeginArray();
  bool NextElement();
  // The elements of an array just begun, every one a whole number: each(value, offset) for
  // each in turn, then the array is closed. What NextElement and Integer do one at a time, read
  // in place while the text allows (a report's node lists are most of its bytes).
  template <typename Each>
  void IntegerElements(Each each);

  // For a caller that reads the elements of an array just begun quicker in a form it knows,
  // leaving the rest to the methods above: the text from the place reached, as much as is
  // buffered, at least `count` bytes unless the text ends sooner; whether the next element
  // is the array's first (no comma before it); and `bytes` of whole elements read in it.
  std::string_view Ahead(std::size_t count) {
    Ensure(count);
    return text_.substr(at_);
  }
  bool AtFirstElement() const {
    return !open_.empty() && !open_.back().object && open_.back().first;
  }
  void TookElements(std::size_t bytes);

  std::string String();    // escapes undone, \u as UTF-8
  std::int64_t Integer();  // a number without fraction or exponent, in range
  bool Boolean();
  // Takes a null if one stands next: whether it did.
  bool Null();
  // Passes over the next value, whatever it is.
  void Skip();
  // Nothing but blanks may follow.
  void End();

  // Where the next value begins (blanks passed over), from 0.
  std::size_t offset() {
    SkipBlanks();
    return base_ + at_;
  }

 private:
  static constexpr std::size_t kDeepest = 64;
  [[noreturn]] void Fail(const std::string& what) const;
  // Whether `count` bytes stand from the place reached, reading more pieces as needed.
  bool Ensure(std::size_t count) { return text_.size() - at_ >= count || Refill(count); }
  bool Refill(std::size_t count);
  void SkipBlanks();
  char Peek();  // the next character after blanks, 0 at the end
  void Expect(char wanted);
  void Open(char bracket, bool object);
  bool Next(char closing);
  void Literal(std::string_view word);
  // One element of IntegerElements read in place: whether it could be, and if so whether
  // it was a number (`value`, beginning at `at`) or the array's end.
  enum class Quick { kSlow, kNumber, kClosed };
  Quick QuickIntegerElement(std::int64_t& value, std::size_t& at);
  // The number that stands next, as text.
  const std::string& NumberText();
  unsigned Hex4();

  Source more_;
  std::string buffer_;     // the pieces not yet read through, with a Source
  std::string_view text_;  // the text, or the buffer's
  std::size_t at_ = 0;     // in text_
  std::size_t base_ = 0;   // the offset of text_ in the whole text
  std::string number_;
  struct Opened {
    bool object;        // else an array
    bool first = true;  // no member or element read yet
  };
  std::vector<Opened> open_;
};

// In the header, to be inlined into the loop of IntegerElements.
inline JsonReader::Quick JsonReader::QuickIntegerElement(std::int64_t& value, std::size_t& at) {
  if (open_.empty() || open_.back().object) return Quick::kSlow;
  const char* text = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = at_;
  auto blanks = [&] {
    while (i < size && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) {
      ++i;
    }
  };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  blanks();
  if (i >= size) return Quick::kSlow;
  if (text[i] == ']') {
    at_ = i + 1;
    open_.pop_back();
    return Quick::kClosed;
  }
  if (!open_.back().first) {
    if (text[i] != ',') return Quick::kSlow;
    ++i;
    blanks();
  }
  const std::size_t start = i;
  const bool negative = i < size && text[i] == '-';
  if (negative) ++i;
  const std::size_t digits_at = i;
  // Up to 18 digits cannot overflow; longer numbers, and whatever is not plainly a whole
  // number followed by something else, go the careful way.
  constexpr std::size_t kMostDigits = 18;
  std::int64_t whole = 0;
  while (i < size && i - digits_at < kMostDigits && is_digit(text[i]))
    whole = whole * 10 + (text[i++] - '0');
  if (i == digits_at || i >= size) return Quick::kSlow;
  if (is_digit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E') return Quick::kSlow;
  if (i - digits_at > 1 && text[digits_at] == '0') return Quick::kSlow;
  value = negative ? -whole : whole;
  at = base_ + start;
  at_ = i;
  open_.back().first = false;
  return Quick::kNumber;
}

template <typename Each>
void JsonReader::IntegerElements(Each each) {
  for (;;) {
    std::int64_t value = 0;
    std::size_t at = 0;
    Quick quick = QuickIntegerElement(value, at);
    if (quick == Quick::kClosed) return;
    if (quick == Quick::kSlow) {
      if (!NextElement()) return;
      at = offset();
      value = Integer();
    }
    each(value, at);
  }
}

}  // namespace report
