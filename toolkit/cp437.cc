/*
 * Converts text between code page 437 and UTF-8 through one table indexed by byte. Towards UTF-8,
 * each byte is looked up by itself and its character encoded in one to three bytes. The way back
 * decodes UTF-8 byte by byte, keeping an unfinished character between calls, and searches the
 * table's upper half for the result. What the code page lacks, or what is not well begun or breaks
 * off, becomes a question mark.
 */
#include "toolkit/cp437.h"

namespace toolkit {

// The index is the byte itself and the note on each row gives its first index in hex, so the order
// must not change: 0x82 is the third entry of row 80, U+00E9. Entries below 0x20 and 0x7F are the
// shapes drawn for control codes, with a blank for 0.
const std::array<char16_t, 256> kCp437 = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',  // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',  // 08
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',  // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',  // 18
    u' ',      u'!',      u'"',      u'#',      u'$',      u'%',      u'&',      u'\'',      // 20
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',       // 28
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',       // 30
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',       // 38
    u'@',      u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',       // 40
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',       // 48
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',       // 50
    u'X',      u'Y',      u'Z',      u'[',      u'\\',     u']',      u'^',      u'_',       // 58
    u'`',      u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',       // 60
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',       // 68
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',       // 70
    u'x',      u'y',      u'z',      u'{',      u'|',      u'}',      u'~',      u'\u2302',  // 78
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',  // F8
};

// Three bytes are enough for any char16_t. U+00E9 gives C3 A9, and the shade U+2592 gives E2 96
// 92.
void AppendUtf8(std::string& out, char16_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// With kKept, a CR stays a CR; otherwise it becomes the note U+266A from the table. Printable
// ASCII is copied as it is either way.
void AppendUtf8FromCp437(std::string& out, std::string_view bytes, Cp437Controls controls) {
  for (char byte : bytes) {
    // Where char is signed, bytes from 0x80 would be negative and index outside the table.
    auto code = static_cast<unsigned char>(byte);
    bool control = code < 0x20 || code == 0x7F;
    if (code < 0x80 && (!control || controls == Cp437Controls::kKept)) {
      out += byte;
    } else {
      AppendUtf8(out, kCp437[code]);
    }
  }
}

std::string Utf8FromCp437(std::string_view bytes, Cp437Controls controls) {
  std::string out;
  out.reserve(bytes.size());
  AppendUtf8FromCp437(out, bytes, controls);
  return out;
}

// Codes below 0x80 map to themselves, control codes included. The search starts at 0x80, so the
// shapes of the control codes, such as U+263A, are not found and give nothing.
std::optional<std::uint8_t> Cp437Byte(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  for (std::size_t byte = 0x80; byte < kCp437.size(); ++byte) {
    if (kCp437[byte] == code_point) return static_cast<std::uint8_t>(byte);
  }
  return std::nullopt;
}

// A character may be split between two calls: C3 at the end of one leaves code_point_ at 3 and one
// byte needed, and A9 at the start of the next makes 3 << 6 | 0x29 = 0xE9, put out as 0x82. A
// character still unfinished after the last call puts out nothing.
void Utf8ToCp437::Convert(std::string_view utf8, std::string& out) {
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<std::uint8_t>(utf8[i]);
    if (still_needed_ > 0) {
      if ((byte & 0xC0) == 0x80) {
        code_point_ = code_point_ << 6 | (byte & 0x3Fu);
        ++i;
        if (--still_needed_ == 0) {
          out.push_back(static_cast<char>(Cp437Byte(code_point_).value_or('?')));
        }
        continue;
      }
      // The character broke off: it is lost, and the byte starts afresh.
      still_needed_ = 0;
      // The index stays where it is, so the next round reads this byte as a first byte: C3 41
      // gives "?A". With nothing needed any more, that round is sure to move on.
      out.push_back('?');
      continue;
    }
    ++i;
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      // The lead byte's own bits start the code point. C0 and C1 are left to the last branch,
      // since they could only begin overlong forms of ASCII.
      code_point_ = byte & 0x1Fu;
      still_needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      code_point_ = byte & 0x0Fu;
      still_needed_ = 2;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      // A well-formed four-byte character lies above U+FFFF, beyond what the table's char16_t
      // entries can hold, so it ends as a single question mark.
      code_point_ = byte & 0x07u;
      still_needed_ = 3;
    } else {
      out.push_back('?');  // a continuation byte alone, or a byte UTF-8 never uses
    }
  }
}

}  // namespace toolkit
