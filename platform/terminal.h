// The 80x25 text screen the programs draw on. Three kinds: an ANSI terminal, plain lines for
// pipes and cron (no escape codes, each line once in its final form), and an in-memory
// screen for tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;

class Terminal {
 public:
  virtual ~Terminal() = default;
  // The text window: the rows in which writing scrolls and which Clear blanks.
  virtual void SetWindow(int top, int bottom) = 0;
  // Blanks the text window; the cursor goes to its first row, column 1.
  virtual void Clear() = 0;
  virtual void MoveTo(int row, int column) = 0;
  // Writes at the cursor and moves it on; writing past column 80 goes on in the next row.
  virtual void Write(std::string_view text) = 0;
  // Cursor to column 1 of the next row; at the window's last row the window scrolls.
  virtual void NewLine() = 0;
  virtual int Row() const = 0;
  // A progress line: `label` then `value` at row and column, ending its line. Drawn again
  // only when its text changes; a plain terminal prints it once, in its last form.
  virtual void Progress(int row, int column, std::string_view label, std::string_view value) = 0;
  // Puts out whatever is pending, before another stream (standard error) writes.
  virtual void Flush() = 0;
  // Ends the drawing and leaves the terminal as the user had it, less the screen: the whole
  // screen scrolls again, attributes are plain and the cursor is on a fresh line below
  // everything drawn, where a message or the shell's prompt can follow.
  virtual void Finish() { Flush(); }
};

// A grid of 25 rows of 80 characters with a cursor and a text window.
class ScreenModel {
 public:
  ScreenModel();
  void SetWindow(int top, int bottom);
  void Clear();
  void MoveTo(int row, int column);
  void Write(std::string_view text);
  void NewLine();
  int Row() const { return row_; }
  int Column() const { return column_; }
  int WindowTop() const { return top_; }
  int WindowBottom() const { return bottom_; }
  // The row's 80 characters with trailing blanks cut.
  std::string RowText(int row) const;
  // The lowest row that holds anything but blanks, 0 for a blank screen.
  int LastUsedRow() const;

 private:
  std::array<std::string, kScreenRows + 1> rows_;  // 1-based
  int row_ = 1, column_ = 1, top_ = 1, bottom_ = kScreenRows;
};

class MemoryTerminal : public Terminal {
 public:
  void SetWindow(int top, int bottom) override { screen_.SetWindow(top, bottom); }
  void Clear() override { screen_.Clear(); }
  void MoveTo(int row, int column) override { screen_.MoveTo(row, column); }
  void Write(std::string_view text) override { screen_.Write(text); }
  void NewLine() override { screen_.NewLine(); }
  int Row() const override { return screen_.Row(); }
  void Progress(int row, int column, std::string_view label, std::string_view value) override;
  void Flush() override {}
  const ScreenModel& Screen() const { return screen_; }

 private:
  ScreenModel screen_;
};

class AnsiTerminal : public Terminal {
 public:
  explicit AnsiTerminal(std::FILE* out);
  ~AnsiTerminal() override;
  AnsiTerminal(const AnsiTerminal&) = delete;
  AnsiTerminal& operator=(const AnsiTerminal&) = delete;
  void SetWindow(int top, int bottom) override;
  void Clear() override;
  void MoveTo(int row, int column) override;
  void Write(std::string_view text) override;
  void NewLine() override;
  int Row() const override { return screen_.Row(); }
  void Progress(int row, int column, std::string_view label, std::string_view value) override;
  void Flush() override {
    DrawPending();
    std::fflush(out_);
  }
  void Finish() override;

 private:
  void Put(std::string_view bytes);
  // Draws the progress lines that wait, before anything else changes the screen.
  void DrawPending();
  void DrawProgress(int row, int column, const std::string& text);
  struct Drawn {
    int column = 0;
    std::string text;
    bool waiting = false;  // a newer form than the one on the screen
  };
  std::FILE* out_;
  bool drawn_ = false;  // a terminal never drawn on is left alone
  ScreenModel screen_;
  // Progress is drawn at most 20 times a second; the newest form of each row waits and is
  // drawn when the time comes, before anything else is drawn, or when the program ends.
  std::array<Drawn, kScreenRows + 1> progress_{};  // by row
  bool waiting_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
};

class PlainTerminal : public Terminal {
 public:
  explicit PlainTerminal(std::FILE* out) : out_(out) {}
  ~PlainTerminal() override { Flush(); }
  PlainTerminal(const PlainTerminal&) = delete;
  PlainTerminal& operator=(const PlainTerminal&) = delete;
  void SetWindow(int top, int bottom) override;
  void Clear() override;
  void MoveTo(int row, int column) override;
  void Write(std::string_view text) override;
  void NewLine() override;
  int Row() const override { return row_; }
  void Progress(int row, int column, std::string_view label, std::string_view value) override;
  void Flush() override;

 private:
  void Overlay(std::string_view text);
  std::FILE* out_;
  int row_ = 1, column_ = 1, top_ = 1, bottom_ = kScreenRows;
  std::string line_;            // the pending line, from column 1
  std::string progress_label_;  // label and place of a pending progress line
  int progress_row_ = 0, progress_column_ = 0;
  std::array<std::string, kScreenRows + 1> printed_;  // last line printed per row
};

// An ANSI terminal when `out` is one, else plain lines.
std::unique_ptr<Terminal> MakeTerminal(std::FILE* out);

}  // namespace platform
