// A real terminal for tests: a command run in a detached tmux session of its own server, at a
// set size, with every byte the command writes to its terminal kept from the start. The server
// and everything in it end when the object goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TmuxSession {
 public:
  // Runs the shell command; the recorded output is kept in `folder` (made if it is not there),
  // one folder a session.
  TmuxSession(const std::string& command, const std::filesystem::path& folder, int columns = 80,
              int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types the text as it stands (no key names).
  void Type(std::string_view text);
  // Presses one key by its tmux name, such as "Enter".
  void Press(const std::string& key);
  // Gives the terminal a new size, as a user resizing its window.
  void Resize(int columns, int rows);
  // True once the command has ended (the terminal stays, with its last screen).
  bool Ended() const;
  // The screen as text, one line per row; with `attributes` its colours as escape sequences.
  std::string Screen(bool attributes = false) const;
  // Every byte the command wrote to its terminal so far.
  std::string Output() const;
  // Waits until the screen shows the text; false when the limit passed first.
  bool WaitForScreen(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool WaitForOutput(std::string_view text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  std::string Tmux(const std::string& arguments) const;

  std::string server_;
  std::filesystem::path folder_;
};

// A text in single quotes for /bin/sh.
std::string ShellQuoted(std::string_view text);

}  // namespace testing_support
