#include "line/logs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "line/caller_output.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

using toolkit::Blanks;
using toolkit::LeftPart;
using toolkit::RightPart;

namespace {

const std::string_view kLineEnd = "\r\n";
constexpr std::size_t kCallNumberWidth = 7;
constexpr std::size_t kShortTextLeast = 9;
constexpr std::size_t kWideTextWidth = 30;
constexpr char kEndOfText = 26;
constexpr char kEscape = 27;
// Message texts of the board carry two-byte attribute codes beside the colour codes.
constexpr char kAttributeMark = 4;

// The bytes a text from outside must not bring into a log line.
bool BreaksALogLine(char c) {
  return c == '\r' || c == '\n' || c == '\0' || c == kEndOfText || c == kEscape;
}

// A caller's field of the entry, cut or filled to its width; a colour code the cut parts
// loses its mark too.
std::string Fitted(std::string_view text, std::size_t width) {
  std::string field(text);
  return LogText(toolkit::FitToWidth(field, width));
}

void AppendToBoardLog(toolkit::Files& files, const Board& board, std::string_view lines) {
  AppendToFile(files, board.directories.network_files + "bbs.log", lines);
}

// The board log's line for a text that is one line already.
void AppendBoardLogLine(Line& line, std::string_view text) {
  std::string lines;
  if (!line.PendingLogLine.empty()) lines = LogLine(line.NodeNumber, LogText(line.PendingLogLine));
  lines += LogLine(line.NodeNumber, text);
  AppendToBoardLog(line.files, line.board, lines);
  line.PendingLogLine.clear();
}

}  // namespace

void AppendToFile(toolkit::Files& files, std::string_view name, std::string_view bytes) {
  // Every write goes to the end as the file stands at that moment, and the lines go in one
  // write, so the lines of programs on other lines never land on top of each other or in the
  // middle of ours.
  toolkit::BoardFile file = files.OpenDirect(
      name, toolkit::FileMode::kAppend, toolkit::FileAccess::kWrite, files.LowestFreeChannel());
  file.WriteText(bytes);
  file.Close();
}

std::string LogLine(std::int16_t line_number, std::string_view text) {
  std::string number = toolkit::IntToText(line_number);
  if (line_number >= 0) number = " " + number;
  return "CH" + number + " " + std::string(text) + std::string(kLineEnd);
}

std::string LogText(std::string_view text) {
  std::string one_line(text);
  for (std::size_t at = 0; at < one_line.size(); ++at) {
    // A mark takes the byte after it as its code character, which is blanked as any other.
    bool mark = one_line[at] == kColourMark || one_line[at] == kAttributeMark;
    if (mark && ++at == one_line.size()) {
      one_line.back() = ' ';  // a lone mark at the end
      break;
    }
    if (BreaksALogLine(one_line[at])) one_line[at] = ' ';
  }
  return one_line;
}

void WriteBbsLog(Line& line, std::string_view text) { AppendBoardLogLine(line, LogText(text)); }

void WriteBbsLog(toolkit::Files& files, const Board& board, std::int16_t line_number,
                 std::string_view text) {
  AppendToBoardLog(files, board, LogLine(line_number, LogText(text)));
}

void WriteNetworkLog(Line& line, std::string_view text) {
  AppendToFile(line.files, line.board.directories.network_files + "network.log",
               LogLine(line.NodeNumber, LogText(text)));
}

std::string CallerEntry(const Line& line, std::string_view mark_flag, std::int32_t call_number,
                        std::string_view wide_text, std::string_view short_text,
                        std::string_view tail_text) {
  // Widened to 64 bits before the sign is dropped, because the magnitude of the lowest 32-bit
  // number does not fit in 32 bits.
  std::string digits = toolkit::LongToText(std::llabs(std::int64_t(call_number)));
  if (digits.size() < kCallNumberWidth) digits = Blanks(kCallNumberWidth - digits.size()) + digits;
  // A longer number keeps its last seven digits, so the column stays fixed: 123456789 becomes
  // 3456789.
  digits = RightPart(digits, kCallNumberWidth);

  const std::string short_field = LogText(short_text);
  // The width comes from the trimmed text, but the untrimmed field is what gets fitted, so leading
  // blanks stay in the entry.
  std::size_t short_width = std::max(toolkit::Trim(short_field).size(), kShortTextLeast);

  std::string entry = ColourCode(2) + digits;
  entry += ColourCode(5) + ": ";
  // Just the exact text "N" selects the first form; "n" or an empty flag takes the second.
  entry += mark_flag == "N" ? ColourCode(6) + "@" : ColourCode(7) + "#";
  entry += Fitted(short_field, short_width);
  entry += ColourCode(5) + " ";
  entry += Fitted(LogText(wide_text), kWideTextWidth);
  entry += ColourCode(1) + "Ch ";
  entry += FormatNumber(2, 0, static_cast<float>(line.NodeNumber));
  entry += " " + ColourCode(6);
  entry += LeftPart(line.files.Clock().TimeText(), 5);
  entry += " " + ColourCode(5);
  entry += LogText(tail_text);
  entry += ColourCode(0);
  return entry;
}

void AddCallerEntry(Line& line, std::string_view mark_flag, std::int32_t call_number,
                    std::string_view wide_text, std::string_view short_text,
                    std::string_view tail_text) {
  std::string entry = CallerEntry(line, mark_flag, call_number, wide_text, short_text, tail_text);
  AppendToFile(line.files, line.board.directories.network_files + "CALLERS.LST",
               entry + std::string(kLineEnd));
  AppendBoardLogLine(line, toolkit::TrimLeft(entry));
}

std::string FormatNumber(int width, int decimals, float value) {
  // Infinity and NaN print as 0, so no letters reach the digit handling below.
  if (!std::isfinite(value)) value = 0;
  float whole = std::trunc(value);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(double(whole)));
  std::string integer = buffer;
  std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (integer.size() < columns) integer = Blanks(columns - integer.size()) + integer;
  // With width 0 nothing is left of the integer part, so 5 gives an empty text.
  integer = RightPart(integer, columns);
  if (decimals <= 0) return integer;

  // The fraction as the board wrote a single-precision number: at most 7 significant digits,
  // the seventh rounded, trailing zeros dropped, written out without an exponent.
  float fraction = std::fabs(value - whole);
  std::string digits;
  if (fraction != 0) {
    // For 3.3f the fraction is just under 0.3 and prints as 3.000000e-01, which leaves the digit
    // 3. For 0.025f it is 2.500000e-02: mantissa 25 with one zero before it, so 025.
    std::snprintf(buffer, sizeof buffer, "%.6e", double(fraction));  // d.dddddde-XX
    std::string text = buffer;
    int exponent = std::atoi(text.c_str() + text.find('e') + 1);
    std::string mantissa = text.substr(0, 1) + text.substr(2, 6);
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    // A fraction that rounds up to 1 has no digits after the point left.
    if (exponent < 0) digits = std::string(static_cast<std::size_t>(-exponent - 1), '0') + mantissa;
  }
  std::size_t places = static_cast<std::size_t>(decimals);
  digits = LeftPart(digits, places);
  // The cut above leaves at most `places` digits, so this subtraction cannot wrap below zero.
  digits += std::string(places - digits.size(), '0');
  return integer + "." + digits;
}

}  // namespace line
