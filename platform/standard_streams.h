// The process's standard output and input as a console device: output written whole or not at
// all (a closed or broken screen loses the bytes, it never stops the program), and keys read
// without waiting, raw (no echo, no line editing) from the first key read when standard input
// is a terminal, until the device goes or the keyboard is handed back.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace platform {

class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  bool OutputIsTerminal() const;
  void Write(std::string_view bytes);
  // The next key typed, nothing when none waits or standard input has ended.
  std::optional<char> ReadKey();
  // Gives the keyboard back as the operator's shell had it (for a command run meanwhile); the
  // next key read makes it raw again.
  void RestoreKeyboard();

 private:
  struct SavedKeyboard;
  void RawKeyboard();

  std::unique_ptr<SavedKeyboard> saved_keyboard_;
  bool keyboard_checked_ = false;
  bool input_ended_ = false;
};

}  // namespace platform
