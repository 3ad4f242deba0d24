// The board's local screen and keyboard, as a line program sees them: the console device
// that takes the same ANSI sequences as the caller's terminal, and a keyboard read without
// waiting. The real one is the process's standard output and input; tests use the memory one.
#pragma once

#include <termios.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace line {

class LocalConsole {
 public:
  virtual ~LocalConsole() = default;
  // Opens the console device for output; writing before that is refused.
  virtual void Open() = 0;
  virtual bool IsOpen() const = 0;
  virtual void Write(std::string_view bytes) = 0;
  // The cursor to row 1, column 1, shown.
  virtual void HomeCursor() = 0;
  // The next key typed, without waiting; nothing when none is waiting.
  virtual std::optional<char> ReadKey() = 0;
  // Runs an operator's command through /bin/sh -c and waits; gives its exit status.
  virtual int RunCommand(const std::string& command) = 0;
};

// Standard output, whether or not it is a terminal; standard input read without waiting, and
// raw (no echo, no line editing) from the first key read when it is a terminal, until the
// console goes.
class StandardConsole : public LocalConsole {
 public:
  StandardConsole() = default;
  ~StandardConsole() override;
  StandardConsole(const StandardConsole&) = delete;
  StandardConsole& operator=(const StandardConsole&) = delete;

  void Open() override;
  bool IsOpen() const override { return open_; }
  void Write(std::string_view bytes) override;
  void HomeCursor() override;
  std::optional<char> ReadKey() override;
  int RunCommand(const std::string& command) override;

 private:
  void RawKeyboard();
  void RestoreKeyboard();

  bool open_ = false;
  bool input_ended_ = false;
  bool keyboard_checked_ = false;
  std::optional<termios> saved_keyboard_;
};

// Keeps what is written and hands out keys that a test queued.
class MemoryConsole : public LocalConsole {
 public:
  void Open() override { open_ = true; }
  bool IsOpen() const override { return open_; }
  void Write(std::string_view bytes) override;
  void HomeCursor() override { written_ += "<home>"; }
  std::optional<char> ReadKey() override;
  int RunCommand(const std::string& command) override;

  void Type(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  bool open_ = false;
  std::string written_;
  std::deque<char> keys_;
  std::vector<std::string> commands_;
};

}  // namespace line
