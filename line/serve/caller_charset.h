// The character set a caller's terminal shows. The board's programs write CP437 whatever the
// caller has; for a UTF-8 terminal the server turns their bytes 128-255 into UTF-8 on the way
// out and the caller's UTF-8 into CP437 on the way in. With --charset auto each call finds out
// before its program starts: from the locale an SSH client sends, from a telnet client's
// environment or character-set answer, or from where a UTF-8 character leaves its cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/cp437.h"

namespace line::serve {

enum class Charset { kCp437, kUtf8 };

// As the command line and KOVA_CALLER_CHARSET spell them.
inline constexpr const char* kCp437Name = "cp437";
inline constexpr const char* kUtf8Name = "utf-8";
const char* CharsetName(Charset charset);

// The charset of a POSIX locale as LC_ALL, LC_CTYPE and LANG give it (the first one set
// counts); nothing when none is set. "C.UTF-8", "de_DE.utf8" are UTF-8, anything else not.
std::optional<Charset> CharsetOfLocale(std::string_view lc_all, std::string_view lc_ctype,
                                       std::string_view lang);
// A character set named as telnet's CHARSET option names them (IANA names): UTF-8, or
// IBM437/CP437; nothing for any other.
std::optional<Charset> CharsetNamed(std::string_view name);

// What the server writes to learn whether the caller's terminal draws a two-byte UTF-8
// character as one: the character at the start of the line, then a question for the cursor's
// position.
inline constexpr std::string_view kCursorProbe = "\r\xc3\xa9\x1b[6n";
// Puts the line back as it was before the probe.
inline constexpr std::string_view kCursorProbeErased = "\r\x1b[K";
// Takes the terminal's answer to the probe (ESC [ row ; column R) out of what the caller sent
// and gives what it means: column 2, UTF-8; any other, CP437. Nothing while no answer is in
// `typed`.
std::optional<Charset> TakeProbeAnswer(std::string& typed);

// The conversions of one call, each way.
class CallerCharset {
 public:
  explicit CallerCharset(Charset charset) : charset_(charset) {}
  Charset charset() const { return charset_; }
  // How many bytes of the program's the caller's `room` takes at most, converted.
  std::size_t ProgramBytesFor(std::size_t room) const;
  void ToCaller(std::string_view program_bytes, std::string& out) const;
  void ToProgram(std::string_view caller_bytes, std::string& out);

 private:
  Charset charset_;
  toolkit::Utf8ToCp437 from_caller_;
};

}  // namespace line::serve
