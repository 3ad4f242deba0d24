// The board's local screen and keyboard, as a line program sees them: the console device
// that takes the same ANSI sequences as the caller's terminal, and a keyboard read without
// waiting. The real one is the process's standard output and input; tests use the memory one.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/standard_streams.h"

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

// Takes the escape sequences out of a byte stream, also those cut across two pieces: what a
// screen that is no terminal (a pipe, a log, NO_COLOR) is given.
class EscapeStripper {
 public:
  std::string Strip(std::string_view bytes);

 private:
  enum class State { kText, kEscape, kControlSequence };
  State state_ = State::kText;
};

// Standard output, whether or not it is a terminal; standard input read without waiting, and
// raw (no echo, no line editing) from the first key read when it is a terminal, until the
// console goes. The screen gets plain text, its escape sequences taken out, when standard
// output is no terminal or NO_COLOR is set (to anything but the empty text).
class StandardConsole : public LocalConsole {
 public:
  explicit StandardConsole(
      const platform::DosPaths::Environment& environment = platform::DosPaths::ProcessEnvironment());

  void Open() override;
  bool IsOpen() const override { return open_; }
  void Write(std::string_view bytes) override;
  void HomeCursor() override;
  std::optional<char> ReadKey() override;
  int RunCommand(const std::string& command) override;

 private:
  platform::StandardStreams streams_;
  bool open_ = false;
  bool plain_;
  EscapeStripper stripper_;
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
  const std::vector<std::string>& Commands() const { return commands_; }

 private:
  bool open_ = false;
  std::string written_;
  std::deque<char> keys_;
  std::vector<std::string> commands_;
};

}  // namespace line
