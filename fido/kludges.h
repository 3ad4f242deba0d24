// The control lines and trailer lines of a Fido message text as the toolkit writes and reads
// them. A control line starts with code 1 and ends, like every line of a message text, with a
// carriage return.
#pragma once

#include <string_view>

namespace fido {

inline constexpr char kControlLineStart = '\x01';
inline constexpr char kLineEnd = '\r';

// Control lines: the keyword with its code 1 and the separator before the value.
inline constexpr std::string_view kMsgidKludge = "\x01MSGID: ";
inline constexpr std::string_view kPidKludge = "\x01PID: ";
inline constexpr std::string_view kIntlKludge = "\x01INTL ";
// Split so that the "F" is not read as part of the hexadecimal escape.
inline constexpr std::string_view kFmptKludge =
    "\x01"
    "FMPT ";
inline constexpr std::string_view kToptKludge = "\x01TOPT ";
// Marks a mail archive attach that is deleted once sent.
inline constexpr std::string_view kFlagsTfsKludge =
    "\x01"
    "FLAGS TFS";
inline constexpr std::string_view kPathKludge = "\x01PATH: ";

// Lines of an echo message outside the control lines.
inline constexpr std::string_view kAreaLine = "AREA:";
inline constexpr std::string_view kSeenByLine = "SEEN-BY";
inline constexpr std::string_view kTearLine = "--- ";
inline constexpr std::string_view kOriginLine = " * Origin: ";
// The Origin line as found inside a text: at the start of a line.
inline constexpr std::string_view kOriginLineInText = "\r * Origin: ";

}  // namespace fido
