#include "toolkit/errors.h"

#include <gtest/gtest.h>

namespace toolkit {
namespace {

// Names copied from board files into messages cannot drive the operator's terminal: their
// control bytes show as "?", every other byte as it is.
TEST(ShownName, ControlBytesBecomeQuestionMarks) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"C:\\KOVA\\AREAS\\GENERAL.NET", "C:\\KOVA\\AREAS\\GENERAL.NET"},
      {"\x1b[2J\x1b]0;owned\x07.NET", "?[2J?]0;owned?.NET"},
      {std::string("A\0B", 3), "A?B"},
      {"line\r\nfeed\x1a\x7f", "line??feed??"},
      {"caf\xe9 \x80\x9b\xff", "caf\xe9 \x80\x9b\xff"},  // bytes above 127 are the name's own
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownName(c.name), c.shown) << c.shown;
    std::string message = FileError::Refused("open", c.name, "/host/" + c.name, "refused").what();
    EXPECT_EQ(message, "cannot open " + c.shown + " (/host/" + c.shown + "): refused");
  }
}

}  // namespace
}  // namespace toolkit
