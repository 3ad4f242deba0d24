#include "line/local_console.h"

#include "toolkit/errors.h"
#include "toolkit/shell.h"

namespace line {

namespace {

constexpr char kBackspace = 8;
constexpr char kDelete = 127;
constexpr char kEscape = 27;

[[noreturn]] void NotOpen() {
  throw toolkit::FileError("cannot write to the local console CONS: (channel 15): it is not open");
}

}  // namespace

std::string EscapeStripper::Strip(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    switch (state_) {
      case State::kText:
        if (c == kEscape) {
          state_ = State::kEscape;
        } else {
          text.push_back(c);
        }
        break;
      case State::kEscape:
        state_ = c == '[' ? State::kControlSequence : State::kText;
        break;
      case State::kControlSequence:
        // Parameters and intermediates run from 0x20 to 0x3F; a byte from 0x40 to 0x7E ends it.
        if (c >= 0x40 && c <= 0x7E) state_ = State::kText;
        break;
    }
  }
  return text;
}

StandardConsole::StandardConsole(const platform::DosPaths::Environment& environment)
    : plain_(!streams_.OutputIsTerminal()) {
  std::optional<std::string> no_colour = environment("NO_COLOR");
  if (no_colour && !no_colour->empty()) plain_ = true;
}

void StandardConsole::Open() { open_ = true; }

void StandardConsole::Write(std::string_view bytes) {
  if (!open_) NotOpen();
  // A closed or broken screen is no reason to stop serving the caller.
  if (plain_) {
    streams_.Write(stripper_.Strip(bytes));
  } else {
    streams_.Write(bytes);
  }
}

void StandardConsole::HomeCursor() { Write("\x1b[1;1H\x1b[?25h"); }

std::optional<char> StandardConsole::ReadKey() {
  // Raw only from the first key on: a program that never reads the keyboard leaves the
  // operator's terminal (and its Ctrl-C) as it was.
  std::optional<char> key = streams_.ReadKey();
  // The PC keyboard's Backspace key gives 8; most terminals send DEL for it.
  if (key == kDelete) return kBackspace;
  return key;
}

int StandardConsole::RunCommand(const std::string& command) {
  // The command gets the keyboard as the operator's shell would have it.
  streams_.RestoreKeyboard();
  return toolkit::RunThroughShell(command);
}

void MemoryConsole::Write(std::string_view bytes) {
  if (!open_) NotOpen();
  written_ += bytes;
}

std::optional<char> MemoryConsole::ReadKey() {
  if (keys_.empty()) return std::nullopt;
  char key = keys_.front();
  keys_.pop_front();
  return key;
}

int MemoryConsole::RunCommand(const std::string& command) {
  commands_.push_back(command);
  return 0;
}

}  // namespace line
