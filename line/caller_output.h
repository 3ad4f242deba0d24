// Text for the caller and, at the same time, the board's local console: the host's colour
// codes (character 3 and a code character) become ANSI sequences, raw two-byte codes or
// nothing, after the caller's terminal; only colour changes go out. Also the screen clears,
// erasing on the caller's screen, and the operator's pseudo-DOS command mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "line/line.h"

namespace line {

inline constexpr char kColourMark = 3;

void ShowText(Line& line, std::string_view text);
void SetColour(Line& line, int index);
// The colour code that selects the index: character 3 and its code character.
std::string ColourCode(int index);
// The colour index of a code character: "0" to "9" give 0 to 9, "A" to "Z" 10 to 35.
int ColourIndex(char code);
void EraseChars(Line& line, int count);
void ClearCallerScreen(Line& line);
void ClearLocalScreen(Line& line);
void OpenLocalConsole(Line& line);
// Handles one key of the local keyboard, if one is waiting, in pseudo-DOS command mode.
void PseudoDosKey(Line& line);

inline constexpr std::string_view kPseudoDosHeading =
    "Pseudo-DOS Multitasking Mode ([Esc] to Exit)";
inline constexpr std::string_view kPseudoDosPrompt = "DOS Command> ";

}  // namespace line
