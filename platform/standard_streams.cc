/*
 * Writes to standard output and polls standard input for single keys. ReadKey switches the
 * keyboard to raw through RawKeyboard, which saves the old settings for RestoreKeyboard; the
 * destructor restores them too.
 */
#include "platform/standard_streams.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct StandardStreams::SavedKeyboard {
  termios settings{};
};

StandardStreams::StandardStreams() = default;

StandardStreams::~StandardStreams() { RestoreKeyboard(); }

bool StandardStreams::OutputIsTerminal() const { return ::isatty(STDOUT_FILENO) == 1; }

void StandardStreams::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t wrote = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    // Any other failure drops the rest of the bytes without a report.
    if (wrote <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void StandardStreams::RawKeyboard() {
  // The terminal check runs once, not on each key; RestoreKeyboard clears the flag so that the
  // next ReadKey checks again.
  if (saved_keyboard_ || keyboard_checked_) return;
  keyboard_checked_ = true;
  if (!::isatty(STDIN_FILENO)) return;
  termios settings{};
  if (::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  saved_keyboard_ = std::make_unique<SavedKeyboard>(SavedKeyboard{settings});
  // Keys one at a time, unechoed; output processing stays, so the screen keeps its line ends.
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  settings.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
  // With both at 0 a read never waits for a key.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

void StandardStreams::RestoreKeyboard() {
  if (saved_keyboard_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_keyboard_->settings);
  saved_keyboard_.reset();
  keyboard_checked_ = false;
}

std::optional<char> StandardStreams::ReadKey() {
  if (input_ended_) return std::nullopt;
  RawKeyboard();
  pollfd waiting{STDIN_FILENO, POLLIN, 0};
  if (::poll(&waiting, 1, 0) <= 0) return std::nullopt;
  char key = 0;
  ssize_t got = ::read(STDIN_FILENO, &key, 1);
  // poll has just said that input is ready, so 0 bytes means the end of input. From then on
  // ReadKey returns at once, without polling.
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) input_ended_ = true;
  if (got != 1) return std::nullopt;
  return key;
}

}  // namespace platform
