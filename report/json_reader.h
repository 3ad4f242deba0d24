// A reader of JSON text that walks it in order, value by value, keeping nothing but the place
// it has reached: a file of millions of areas is read without a tree of it in memory. Every
// fault (bad syntax, a value of another kind than asked, nesting beyond reason) throws
// JsonError with the byte offset where it was found.
#pragma once

#include <cstdint>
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

  // An object: BeginObject, then NextMember until it is false, reading each member's value
  // (or Skip) in between.
  void BeginObject();
  bool NextMember(std::string& key);
  // An array the same way: NextElement until false.
  void BeginArray();
  bool NextElement();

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
    return at_;
  }

 private:
  static constexpr std::size_t kDeepest = 64;
  [[noreturn]] void Fail(const std::string& what) const;
  void SkipBlanks();
  char Peek();  // the next character after blanks, 0 at the end
  void Expect(char wanted);
  void Open(char bracket, bool object);
  bool Next(char closing);
  void Literal(std::string_view word);
  std::string_view NumberText();
  unsigned Hex4();

  std::string_view text_;
  std::size_t at_ = 0;
  struct Opened {
    bool object;        // else an array
    bool first = true;  // no member or element read yet
  };
  std::vector<Opened> open_;
};

}  // namespace report
