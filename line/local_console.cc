#include "line/local_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/errors.h"
#include "toolkit/shell.h"

namespace line {

namespace {

constexpr char kBackspace = 8;
constexpr char kDelete = 127;

[[noreturn]] void NotOpen() {
  throw toolkit::FileError("cannot write to the local console CONS: (channel 15): it is not open");
}

}  // namespace

StandardConsole::~StandardConsole() { RestoreKeyboard(); }

void StandardConsole::Open() { open_ = true; }

void StandardConsole::RawKeyboard() {
  if (saved_keyboard_ || keyboard_checked_) return;
  keyboard_checked_ = true;
  if (!::isatty(STDIN_FILENO)) return;
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_keyboard_ = settings;
  // Keys one at a time, unechoed; output processing stays, so the screen keeps its line ends.
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void StandardConsole::RestoreKeyboard() {
  if (!saved_keyboard_) return;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &*saved_keyboard_);
  saved_keyboard_.reset();
}

void StandardConsole::Write(std::string_view bytes) {
  if (!open_) NotOpen();
  while (!bytes.empty()) {
    ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // A closed or broken screen is no reason to stop serving the caller.
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void StandardConsole::HomeCursor() { Write("\x1b[1;1H\x1b[?25h"); }

std::optional<char> StandardConsole::ReadKey() {
  if (input_ended_) return std::nullopt;
  // Raw only from the first key on: a program that never reads the keyboard leaves the
  // operator's terminal (and its Ctrl-C) as it was.
  RawKeyboard();
  pollfd waiting{STDIN_FILENO, POLLIN, 0};
  if (::poll(&waiting, 1, 0) <= 0) return std::nullopt;
  char key = 0;
  ssize_t got = ::read(STDIN_FILENO, &key, 1);
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) input_ended_ = true;
  if (got != 1) return std::nullopt;
  // The PC keyboard's Backspace key gives 8; most terminals send DEL for it.
  return key == kDelete ? kBackspace : key;
}

int StandardConsole::RunCommand(const std::string& command) {
  // The command gets the keyboard as the operator's shell would have it.
  bool was_raw = saved_keyboard_.has_value();
  RestoreKeyboard();
  int status = toolkit::RunThroughShell(command);
  if (was_raw) {
    keyboard_checked_ = false;
    RawKeyboard();
  }
  return status;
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
