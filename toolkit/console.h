// The operator's console: banner on rows 1 to 9, the status line on row 9 and the scrolling
// work area on rows 10 to 24, drawn through a platform::Terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "toolkit/files.h"
#include "toolkit/identity.h"

namespace toolkit {

inline constexpr int kStatusRow = 9;
inline constexpr int kWorkTop = 10;
inline constexpr int kWorkBottom = 24;

class Console {
 public:
  Console(platform::Terminal& terminal, Files& files, Identity identity);

  // The whole screen becomes the text window.
  void FullScreenWindow();
  // Clears the screen and shows the nine banner lines.
  void ShowBanner();
  // The same, and the same lines written to `file` (the report).
  void ShowBanner(BoardFile& file);
  // The text on row 9; rows 10 to 24, cleared, become the text window.
  void ShowStatus(std::string_view text);
  // Runs the command through /bin/sh -c, waits, and puts the cursor back on its row.
  // Returns the command's exit status.
  int RunShell(std::string_view command);

  void MoveTo(int row, int column) { terminal_.MoveTo(row, column); }
  void PrintLine(std::string_view text);
  // Checks for a stop first (CheckStop): progress is where a long run looks up.
  void Progress(int row, int column, std::string_view label, std::string_view value) {
    CheckStop();
    DrawProgress(row, column, label, value);
  }
  // The same without the check: for the last percentage of a pass, drawn however the pass
  // ends, also while a stop unwinds the run.
  void DrawProgress(int row, int column, std::string_view label, std::string_view value) {
    terminal_.Progress(row, column, label, value);
  }
  // From now on CheckStop ends the run with toolkit::Interrupted once `pending` names a
  // signal (platform::StopSignals::Pending).
  void StopWhen(std::function<int()> pending) { pending_signal_ = std::move(pending); }
  void CheckStop() const;
  // Puts out what the screen holds before a message goes to standard error.
  void Flush() { terminal_.Flush(); }

  const Identity& identity() const { return identity_; }
  // The program's clock, which paces what the console draws.
  const platform::Clock& Clock() const { return files_.Clock(); }
  std::vector<std::string> BannerLines() const;

 private:
  platform::Terminal& terminal_;
  Files& files_;
  Identity identity_;
  std::function<int()> pending_signal_;
};

// The "cd" argument of a path: normalised (trailing blanks and one final "\" cut, left in the
// caller's variable), with "\" added back to a bare drive.
std::string DirectoryArgument(std::string& path);
// Makes the path the current drive and directory; the caller's variable gets the normalised
// path. A refused change is a file error.
void ChangeDirectory(Files& files, std::string& path);

}  // namespace toolkit
