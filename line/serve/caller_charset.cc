/*
 * Settles whether a caller gets UTF-8 or CP437 and converts the call's bytes to suit. Locale
 * settings, a charset name or the terminal's cursor answer each lead to a Charset, or to nothing
 * when they do not tell. CallerCharset then keeps the choice: ProgramBytesFor limits how much
 * program output is taken, ToCaller converts that output, and ToProgram converts what comes back.
 */
#include "line/serve/caller_charset.h"

#include "toolkit/text.h"

namespace line::serve {

namespace {

// Each CP437 byte is at most three bytes of UTF-8.
constexpr std::size_t kLongestUtf8OfCp437 = 3;

}  // namespace

const char* CharsetName(Charset charset) {
  return charset == Charset::kUtf8 ? kUtf8Name : kCp437Name;
}

std::optional<Charset> CharsetOfLocale(std::string_view lc_all, std::string_view lc_ctype,
                                       std::string_view lang) {
  for (std::string_view locale : {lc_all, lc_ctype, lang}) {
    if (locale.empty()) continue;
    std::string upper = toolkit::UpperCase(locale);
    bool utf8 = upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
    return utf8 ? Charset::kUtf8 : Charset::kCp437;
  }
  return std::nullopt;
}

std::optional<Charset> CharsetNamed(std::string_view name) {
  std::string upper = toolkit::UpperCase(name);
  if (upper == "UTF-8" || upper == "UTF8") return Charset::kUtf8;
  if (upper == "IBM437" || upper == "CP437" || upper == "IBM-437" || upper == "437") {
    return Charset::kCp437;
  }
  return std::nullopt;
}

std::optional<Charset> TakeProbeAnswer(std::string& typed) {
  for (std::size_t at = typed.find("\x1b["); at != std::string::npos;
       at = typed.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    auto digits = [&](int& value) {
      std::size_t start = i;
      value = 0;
      // Five digits at most keep the value within 99999, so the int cannot overflow. A longer
      // number leaves a digit where ';' or 'R' must stand and is no answer.
      while (i < typed.size() && typed[i] >= '0' && typed[i] <= '9' && i - start < 5) {
        value = value * 10 + (typed[i++] - '0');
      }
      return i > start;
    };
    int row = 0, column = 0;
    if (!digits(row) || i >= typed.size() || typed[i++] != ';' || !digits(column) ||
        i >= typed.size() || typed[i] != 'R') {
      continue;
    }
    // Here i stands on the 'R': in "ab", ESC, "[1;3Rcd" at is 2 and i is 7, so six bytes go and
    // "abcd" stays.
    typed.erase(at, i + 1 - at);
    return column == 2 ? Charset::kUtf8 : Charset::kCp437;
  }
  return std::nullopt;
}

std::size_t CallerCharset::ProgramBytesFor(std::size_t room) const {
  return charset_ == Charset::kUtf8 ? room / kLongestUtf8OfCp437 : room;
}

void CallerCharset::ToCaller(std::string_view program_bytes, std::string& out) const {
  if (charset_ == Charset::kUtf8) {
    toolkit::AppendUtf8FromCp437(out, program_bytes, toolkit::Cp437Controls::kKept);
  } else {
    out.append(program_bytes);
  }
}

void CallerCharset::ToProgram(std::string_view caller_bytes, std::string& out) {
  // The converter lives as long as the call, because a character may arrive split between two
  // reads.
  if (charset_ == Charset::kUtf8) {
    from_caller_.Convert(caller_bytes, out);
  } else {
    out.append(caller_bytes);
  }
}

}  // namespace line::serve
