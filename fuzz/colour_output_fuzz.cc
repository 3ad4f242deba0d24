// ShowText and SetColour on text of any bytes: the first byte picks the caller's terminal
// (none, ANSI, raw or another value), the second whether the line is local, the local display
// is on and the carrier present, the third a colour index for SetColour; the rest is the text
// with its colour codes. Without a terminal the caller gets the text without its codes; with
// ANSI, the text and colour sequences only.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "line/board_setup.h"
#include "line/caller_output.h"
#include "line/line_fixture.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/test_support.h"
#include "toolkit/files.h"

namespace {

struct ConsolePlace {
  testing_support::ScopedTempDir dir;
  platform::RealFileSystem file_system;
  platform::DosPaths paths{file_system, dir.path(),
                           [](const std::string&) { return std::nullopt; }};
  platform::FixedClock clock;
  toolkit::Files files{file_system, paths, clock, "LINE"};
};

// The text as it reads without colour codes: each mark and its code character go, and so does
// a lone mark at the end.
std::string WithoutCodes(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == line::kColourMark) {
      ++i;
      continue;
    }
    plain.push_back(text[i]);
  }
  return plain;
}

// The output without its ANSI colour sequences (escape, "[", digits and ";", then "m").
std::string WithoutSequences(std::string_view output) {
  std::string plain;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 2, "\x1b[") == 0) {
      std::size_t end = output.find('m', i);
      fuzzing::Require(end != std::string_view::npos);
      fuzzing::Require(output.substr(i + 2, end - i - 2).find_first_not_of("0123456789;-") ==
                       std::string_view::npos);
      i = end;
      continue;
    }
    plain.push_back(output[i]);
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto* place = new ConsolePlace();  // lives as long as the fuzzing process
  if (size < 3) return 0;
  std::string_view bytes = fuzzing::AsText(data, size);
  const int terminal = std::uint8_t(bytes[0]) % 5;
  const std::uint8_t flags = std::uint8_t(bytes[1]);
  const int index = static_cast<std::int8_t>(bytes[2]);
  std::string_view text = bytes.substr(3);

  line::MemoryConsole console;
  console.Open();
  line::test_support::RecordingCaller caller;
  caller.local_mode = flags & 1;
  caller.carrier = (flags & 4) == 0;
  line::Line line(place->files, console);
  line.caller = &caller;
  line.LocalDisplay = (flags & 2) == 0;
  line.TerminalMode = static_cast<std::int16_t>(terminal == 4 ? 7 : terminal);
  line.board.ColourTable = line::StandardColourTable();

  line::ShowText(line, text);
  line::SetColour(line, index);
  line::ShowText(line, text);

  if (line.TerminalMode == line::kTerminalRaw) {
    // Raw codes go to the caller whatever the line; the text follows the same rules as below.
  } else if (caller.local_mode) {
    fuzzing::Require(caller.sent.empty());
  } else if (!caller.carrier) {
    // Without a carrier only the colour sequences of SetColour still go out.
    fuzzing::Require(WithoutSequences(caller.sent).empty());
  } else if (line.TerminalMode == line::kTerminalNone) {
    fuzzing::Require(caller.sent == WithoutCodes(text) + WithoutCodes(text));
  } else if (text.find('\x1b') == std::string::npos) {
    fuzzing::Require(WithoutSequences(caller.sent) == WithoutCodes(text) + WithoutCodes(text));
  }
  if (!line.LocalDisplay) fuzzing::Require(console.Written().empty());
  return 0;
}
