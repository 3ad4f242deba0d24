/*
 * Turns drawing calls into escape codes, plain lines or a screen in memory. ScreenModel holds the
 * grid, the cursor and the window. AnsiTerminal applies each change to its model as well as to the
 * output, so the model tells where the real cursor is; its progress lines wait in progress_, and
 * the other drawing calls put them out first to keep the order of the calls. PlainTerminal gathers
 * one row in line_ and prints it on Flush, if it differs from what that row printed last.
 */
#include "platform/terminal.h"

#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

std::string Blank() { return std::string(kScreenColumns, ' '); }

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

ScreenModel::ScreenModel() { rows_.fill(Blank()); }

// The bottom is never above the top: SetWindow(10, 5) gives the one-row window 10 to 10. The
// cursor stays where it was, even outside the window.
void ScreenModel::SetWindow(int top, int bottom) {
  top_ = Clamp(top, 1, kScreenRows);
  bottom_ = Clamp(bottom, top_, kScreenRows);
}

void ScreenModel::Clear() {
  for (int r = top_; r <= bottom_; ++r) rows_[r] = Blank();
  row_ = top_;
  column_ = 1;
}

void ScreenModel::MoveTo(int row, int column) {
  row_ = Clamp(row, 1, kScreenRows);
  column_ = Clamp(column, 1, kScreenColumns);
}

// The wrap is put off until one more character comes. Writing 80 characters from column 1 leaves
// column_ at 81 on the same row, so a NewLine after it moves down one row, not two.
void ScreenModel::Write(std::string_view text) {
  for (char c : text) {
    if (column_ > kScreenColumns) NewLine();
    rows_[row_][column_ - 1] = c;
    ++column_;
  }
}

// Only the window's rows scroll, and only from its last row. Below the window the cursor goes down
// as far as row 25 and stays there.
void ScreenModel::NewLine() {
  column_ = 1;
  if (row_ == bottom_) {
    for (int r = top_; r < bottom_; ++r) rows_[r] = rows_[r + 1];
    rows_[bottom_] = Blank();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
}

std::string ScreenModel::RowText(int row) const {
  return TrimRight(rows_[Clamp(row, 1, kScreenRows)]);
}

int ScreenModel::LastUsedRow() const {
  for (int row = kScreenRows; row >= 1; --row) {
    if (rows_[row].find_first_not_of(' ') != std::string::npos) return row;
  }
  return 0;
}

void MemoryTerminal::Progress(int row, int column, std::string_view label, std::string_view value) {
  screen_.MoveTo(row, column);
  screen_.Write(label);
  screen_.Write(value);
  screen_.NewLine();
}

AnsiTerminal::AnsiTerminal(std::FILE* out) : out_(out) {}

AnsiTerminal::~AnsiTerminal() { Finish(); }

// With row 10 the lowest in use, the cursor ends on row 11. Clearing drawn_ makes a second call,
// such as the destructor's, put out nothing unless something was drawn in between.
void AnsiTerminal::Finish() {
  DrawPending();
  if (!drawn_) return;
  std::string bytes = "\x1b[0m\x1b[r";
  int below = screen_.LastUsedRow() + 1;
  if (below <= kScreenRows) {
    bytes += "\x1b[" + std::to_string(below) + ";1H";
  } else {
    // The bottom row is in use: one more line scrolls the whole screen up by one.
    bytes += "\x1b[" + std::to_string(kScreenRows) + ";1H\r\n";
  }
  Put(bytes);
  std::fflush(out_);
  drawn_ = false;
}

void AnsiTerminal::Put(std::string_view bytes) {
  drawn_ = true;
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
}

void AnsiTerminal::SetWindow(int top, int bottom) {
  DrawPending();
  screen_.SetWindow(top, bottom);
  if (screen_.WindowTop() == 1 && screen_.WindowBottom() == kScreenRows) {
    Put("\x1b[r");
  } else {
    Put("\x1b[" + std::to_string(screen_.WindowTop()) + ";" +
        std::to_string(screen_.WindowBottom()) + "r");
  }
  // Setting the region homes the cursor; put it back where the model has it.
  MoveTo(screen_.Row(), screen_.Column());
}

void AnsiTerminal::Clear() {
  DrawPending();
  // The code that blanks the whole screen ignores the scrolling region, so a smaller window is
  // blanked row by row.
  if (screen_.WindowTop() == 1 && screen_.WindowBottom() == kScreenRows) {
    Put("\x1b[2J");
  } else {
    for (int r = screen_.WindowTop(); r <= screen_.WindowBottom(); ++r) {
      Put("\x1b[" + std::to_string(r) + ";1H\x1b[2K");
    }
  }
  screen_.Clear();
  MoveTo(screen_.Row(), 1);
  // Forgets the drawn texts; otherwise an unchanged progress line would be skipped and stay
  // missing from the blanked screen.
  progress_ = {};
}

void AnsiTerminal::MoveTo(int row, int column) {
  DrawPending();
  screen_.MoveTo(row, column);
  Put("\x1b[" + std::to_string(screen_.Row()) + ";" + std::to_string(screen_.Column()) + "H");
}

void AnsiTerminal::Write(std::string_view text) {
  DrawPending();
  screen_.Write(text);
  Put(text);
}

void AnsiTerminal::NewLine() {
  DrawPending();
  screen_.NewLine();
  Put("\r\n");
}

void AnsiTerminal::Progress(int row, int column, std::string_view label, std::string_view value) {
  constexpr auto kBetweenDraws = std::chrono::milliseconds(50);
  row = std::clamp(row, 1, kScreenRows);
  Drawn& line = progress_[static_cast<std::size_t>(row)];
  std::string text = std::string(label) + std::string(value);
  if (!line.waiting && text == line.text && column == line.column) return;
  line.column = column;
  line.text = std::move(text);
  line.waiting = true;
  waiting_ = true;
  // No timer draws a waiting line; a later call has to. After a draw at 0 ms, a change at 20 ms
  // waits, and one at 60 ms on the same row replaces it and is drawn.
  if (std::chrono::steady_clock::now() - last_draw_ >= kBetweenDraws) DrawPending();
}

void AnsiTerminal::DrawPending() {
  if (!waiting_) return;
  // Cleared before drawing, because DrawProgress goes through MoveTo, Write and NewLine, which
  // call DrawPending again; the flag makes those calls return at once.
  waiting_ = false;
  for (std::size_t row = 1; row < progress_.size(); ++row) {
    Drawn& line = progress_[row];
    if (!line.waiting) continue;
    line.waiting = false;
    DrawProgress(static_cast<int>(row), line.column, line.text);
  }
  std::fflush(out_);
  last_draw_ = std::chrono::steady_clock::now();
}

void AnsiTerminal::DrawProgress(int row, int column, const std::string& text) {
  MoveTo(row, column);
  Write(text);
  NewLine();
}

void PlainTerminal::SetWindow(int top, int bottom) {
  top_ = Clamp(top, 1, kScreenRows);
  bottom_ = Clamp(bottom, top_, kScreenRows);
}

// printed_ is kept, so a screen cleared and drawn again with the same text on the same rows prints
// nothing new.
void PlainTerminal::Clear() {
  Flush();
  row_ = top_;
  column_ = 1;
}

void PlainTerminal::MoveTo(int row, int column) {
  // A move within the row keeps the pending line, so that its parts can be written in any order of
  // columns.
  if (row != row_ && !line_.empty()) Flush();
  row_ = Clamp(row, 1, kScreenRows);
  column_ = Clamp(column, 1, kScreenColumns);
}

// Blanks fill the gap up to the cursor: "ab" at column 5 of an empty line gives four blanks and
// "ab", and the cursor goes to column 7.
void PlainTerminal::Overlay(std::string_view text) {
  std::size_t start = static_cast<std::size_t>(column_ - 1);
  if (line_.size() < start + text.size()) line_.resize(start + text.size(), ' ');
  line_.replace(start, text.size(), text);
  column_ += static_cast<int>(text.size());
}

void PlainTerminal::Write(std::string_view text) {
  // A pending progress line is printed first, so the new text does not run into it.
  if (!progress_label_.empty()) Flush();
  Overlay(text);
}

void PlainTerminal::NewLine() {
  Flush();
  if (row_ == bottom_) {
    // The window scrolls: what was printed moves up with it, so the same text written again
    // on the bottom row is a new line, not a redraw.
    for (int r = top_; r < bottom_; ++r) printed_[r] = printed_[r + 1];
    printed_[bottom_].clear();
  } else if (row_ < kScreenRows) {
    ++row_;
  }
  column_ = 1;
}

void PlainTerminal::Progress(int row, int column, std::string_view label, std::string_view value) {
  // A progress line without a label still has a key, so that "no progress" stays distinct.
  std::string key = label.empty() ? std::string(1, ' ') : std::string(label);
  // The same label at the same place is a newer form of the same line and replaces it unprinted:
  // "Read " with "10%" and then "20%" comes out as the single line "Read 20%".
  if (row != progress_row_ || column != progress_column_ || key != progress_label_) Flush();
  progress_label_ = key;
  progress_row_ = row;
  progress_column_ = column;
  row_ = row;
  column_ = column;
  line_.clear();
  Overlay(label);
  Overlay(value);
}

// Ends the pending line, progress or not. Blank lines, and text equal to the last one printed for
// this row, are dropped; the cursor does not move.
void PlainTerminal::Flush() {
  std::string text = TrimRight(line_);
  line_.clear();
  progress_label_.clear();
  progress_row_ = progress_column_ = 0;
  if (!text.empty() && text != printed_[row_]) {
    printed_[row_] = text;
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), out_);
  }
  std::fflush(out_);
}

std::unique_ptr<Terminal> MakeTerminal(std::FILE* out) {
  if (::isatty(::fileno(out))) return std::make_unique<AnsiTerminal>(out);
  return std::make_unique<PlainTerminal>(out);
}

}  // namespace platform
