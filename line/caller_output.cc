#include "line/caller_output.h"

#include "toolkit/text.h"

namespace line {

namespace {

constexpr char kBackspace = 8;
constexpr int kLastTableIndex = kColourCount;
constexpr int kBoldOffset = 36;  // indexes above 35 pick bold foreground index - 36
constexpr int kLastRawIndex = 70;
const std::string_view kLineEnd = "\r\n";

bool LocalMode(const Line& line) { return line.caller == nullptr || line.caller->LocalMode(); }

void SendToCaller(Line& line, std::string_view bytes) {
  if (line.caller != nullptr && !bytes.empty()) line.caller->SendText(bytes);
}

// A part of the text without colour codes: to the local screen unless the operator has it
// for pseudo-DOS commands, and to the caller unless this is the local console line.
void Output(Line& line, std::string_view part) {
  if (part.empty()) return;
  if (line.LocalDisplay) line.console.Write(part);
  if (!LocalMode(line)) SendToCaller(line, part);
}

void SetAnsiColour(Line& line, int index) {
  if (index == 0) {
    ShowText(line, line.EscapeText + "[0m");
    line.CurrentForeground = 7;
    line.CurrentBackground = 0;
    line.CurrentIntensity = 0;
    return;
  }
  ColourEntry wanted;
  if (index > kLastTableIndex) {
    wanted = {1, static_cast<std::int16_t>(index - kBoldOffset), line.CurrentBackground};
  } else if (index >= 1) {
    wanted = line.board.ColourTable[static_cast<std::size_t>(index)];
  } else {
    return;  // below "0": no such colour
  }
  std::string sequence = line.EscapeText + "[";
  const std::size_t empty_length = sequence.size();
  if (wanted.intensity != line.CurrentIntensity) {
    if (wanted.intensity == 1) {
      sequence += "1;";
    } else {
      // The attribute reset brings back white on black.
      sequence += "0;";
      line.CurrentForeground = 7;
      line.CurrentBackground = 0;
    }
    line.CurrentIntensity = wanted.intensity;
  }
  if (wanted.background != line.CurrentBackground) {
    sequence += "4" + toolkit::IntToText(wanted.background) + ";";
    line.CurrentBackground = wanted.background;
  }
  if (wanted.foreground != line.CurrentForeground) {
    sequence += "3" + toolkit::IntToText(wanted.foreground);
    line.CurrentForeground = wanted.foreground;
  }
  if (sequence.size() == empty_length) return;  // nothing changed
  if (sequence.back() == ';') sequence.pop_back();
  sequence += "m";
  if (!LocalMode(line)) SendToCaller(line, sequence);
  if (line.LocalDisplay) line.console.Write(sequence);
}

}  // namespace

// Seven characters lie between "9" and "A", so "A" is 17 - 7 = 10. A code below "0" gives a
// negative index, which SetColour ignores.
int ColourIndex(char code) {
  int index = static_cast<unsigned char>(code) - '0';
  return index > 9 ? index - 7 : index;
}

void ShowText(Line& line, std::string_view text) {
  if (line.caller != nullptr && !line.caller->CheckCarrier()) return;
  for (;;) {
    std::size_t mark = text.find(kColourMark);
    if (mark == std::string_view::npos) break;
    Output(line, text.substr(0, mark));
    if (mark + 1 >= text.size()) return;  // a lone mark at the end changes nothing
    SetColour(line, ColourIndex(text[mark + 1]));
    text.remove_prefix(mark + 2);
  }
  Output(line, text);
}

void SetColour(Line& line, int index) {
  switch (line.TerminalMode) {
    case kTerminalNone:
      return;
    case kTerminalRaw:
      // The second byte is the index itself, not its code character, and it is sent without the
      // local mode test.
      if (index >= 0 && index <= kLastRawIndex) {
        SendToCaller(line, std::string{kColourMark, static_cast<char>(index)});
      }
      return;
    default:
      SetAnsiColour(line, index);
  }
}

std::string ColourCode(int index) {
  std::string code(1, kColourMark);
  if (index > 9) return code + static_cast<char>(index + 55);
  return code + toolkit::IntToText(index);
}

void EraseChars(Line& line, int count) {
  for (int i = 0; i < count; ++i) ShowText(line, "\b \b");
}

void ClearCallerScreen(Line& line) {
  // Colours go back first, since a terminal may erase to the background in use.
  SetColour(line, 0);
  ShowText(line, line.ClearScreenText + line.EscapeText + "[2J");
  line.PageLineCount = 0;
}

void ClearLocalScreen(Line& line) {
  line.console.Write(line.EscapeText + "[2J" + std::string(kLineEnd));
  line.console.HomeCursor();
}

void OpenLocalConsole(Line& line) { line.console.Open(); }

void PseudoDosKey(Line& line) {
  std::optional<char> key = line.console.ReadKey();
  if (!key) return;
  std::string typed(1, *key);
  // Keys are compared as strings of one character, so EscapeText and ReturnText can match only
  // while each is one character long.
  if (typed == line.EscapeText) {
    line.LocalDisplay = true;
    ClearLocalScreen(line);
    return;
  }
  if (*key == kBackspace) {
    // With nothing typed there is no echo, or the backspace would eat into the prompt.
    if (!line.CommandLine.empty()) {
      line.CommandLine.pop_back();
      line.console.Write("\b \b");
    }
    return;
  }
  if (typed == line.ReturnText) {
    line.console.Write(kLineEnd);
    if (!line.CommandLine.empty()) line.console.RunCommand(line.CommandLine);
    line.CommandLine.clear();
    line.console.Write(std::string(kLineEnd) + std::string(kPseudoDosHeading) +
                       std::string(kLineEnd) + std::string(kPseudoDosPrompt));
    return;
  }
  line.console.Write(typed);
  line.CommandLine += typed;
}

}  // namespace line
