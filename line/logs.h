// The traces a line program leaves in the host board's files: the board log bbs.log, the
// network log network.log and the callers list CALLERS.LST, all in the network files
// directory. Programs on several lines append to the same files at once, so every write
// appends its whole lines in one piece.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "line/line.h"

namespace line {

// "CH", the line's number with its sign position, a blank and the text.
std::string LogLine(std::int16_t line_number, std::string_view text);

// Text from outside made one line of a shared log: CR, LF, NUL and code 26 become blanks, so
// that no text starts a forged line or hides the lines after it from readers that stop at code
// 26, and so does escape, which would send sequences to the terminals the logs are shown on.
// The board's colour and attribute codes (byte 3 or 4 and a code character) stay whole, as its
// screens read them; a mark with no code character after it becomes a blank, so that it cannot
// take the next field's colour code or the line's end for its own. Every other byte stays.
std::string LogText(std::string_view text);

// Writes PendingLogLine first (then empties it) when the program has set one. The texts go in
// as LogText makes them.
void WriteBbsLog(Line& line, std::string_view text);
// The board log's line for the line of that number, for a program that writes for several
// lines (the front door for its calls); the text goes in as LogText makes it.
void WriteBbsLog(toolkit::Files& files, const Board& board, std::int16_t line_number,
                 std::string_view text);
void WriteNetworkLog(Line& line, std::string_view text);
// One callers-list entry, with the board's colour codes around the caller's texts (each as
// LogText makes it); a copy goes to the board log.
void AddCallerEntry(Line& line, std::string_view mark_flag, std::int32_t call_number,
                    std::string_view wide_text, std::string_view short_text,
                    std::string_view tail_text);
std::string CallerEntry(const Line& line, std::string_view mark_flag, std::int32_t call_number,
                        std::string_view wide_text, std::string_view short_text,
                        std::string_view tail_text);

// A fixed-point number text: the integer part's digits right-aligned in `width` columns (the
// sign not shown, the last `width` digits of a longer number), then "." and exactly
// `decimals` digits of the fraction, cut, not rounded.
std::string FormatNumber(int width, int decimals, float value);

// Appends the bytes to the file by its DOS name in one write, creating an absent file.
void AppendToFile(toolkit::Files& files, std::string_view name, std::string_view bytes);

}  // namespace line
