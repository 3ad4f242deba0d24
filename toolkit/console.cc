/*
 * Draws the operator's screen in two layouts: the banner uses the whole screen as window, then a
 * status line narrows the window to the work area, so that later lines scroll beneath it. Shell
 * commands and directory changes start from here too, the latter through the path mapping that
 * Files holds.
 */
#include "toolkit/console.h"

#include "toolkit/errors.h"
#include "toolkit/program.h"
#include "toolkit/shell.h"
#include "toolkit/text.h"

namespace toolkit {

Console::Console(platform::Terminal& terminal, Files& files, Identity identity)
    : terminal_(terminal), files_(files), identity_(std::move(identity)) {}

void Console::FullScreenWindow() { terminal_.SetWindow(1, platform::kScreenRows); }

std::vector<std::string> Console::BannerLines() const {
  std::string title = identity_.title + " " + identity_.version;
  std::vector<std::string> lines = {title, Repeat('=', title.size()), ""};
  lines.insert(lines.end(), identity_.credit_lines.begin(), identity_.credit_lines.end());
  lines.insert(lines.end(), {"", ""});
  return lines;
}

void Console::ShowBanner() {
  FullScreenWindow();
  terminal_.Clear();
  for (const auto& line : BannerLines()) PrintLine(line);
}

void Console::ShowBanner(BoardFile& file) {
  ShowBanner();
  for (const auto& line : BannerLines()) file.WriteLine(line);
}

// The blanks wipe a longer earlier text, and the second MoveTo returns to the row that printing
// them left. The window narrows only after the text is out, so Clear spares the rows above and
// removes what a text over 80 bytes spilled onto row 10.
void Console::ShowStatus(std::string_view text) {
  FullScreenWindow();
  terminal_.MoveTo(kStatusRow, 1);
  PrintLine(Blanks(78));
  terminal_.MoveTo(kStatusRow, 1);
  PrintLine(text);
  terminal_.SetWindow(kWorkTop, kWorkBottom);
  terminal_.Clear();
}

void Console::CheckStop() const {
  // Calling an empty std::function would throw, so without StopWhen there is nothing to check.
  if (!pending_signal_) return;
  if (int signal = pending_signal_(); signal != 0) throw Interrupted(signal);
}

void Console::PrintLine(std::string_view text) {
  terminal_.Write(text);
  terminal_.NewLine();
}

// From row 15 the cursor waits on row 14 during the command, then goes to column 1 of row 15; from
// row 10 or above it does not step up first.
int Console::RunShell(std::string_view command) {
  int row = terminal_.Row();
  if (row > kWorkTop) terminal_.MoveTo(row - 1, 1);
  terminal_.Flush();
  int status = RunThroughShell(command);
  terminal_.MoveTo(row, 1);
  return status;
}

std::string DirectoryArgument(std::string& path) {
  path = StripTrailingBackslash(path);
  if (path.size() == 2 && path[1] == ':') return path + "\\";
  return path;
}

void ChangeDirectory(Files& files, std::string& path) {
  std::string argument = DirectoryArgument(path);
  if (argument.empty()) return;  // "cd" alone changes nothing
  if (std::error_code error = files.Paths().ChangeDirectory(argument)) {
    // The path is mapped again only for the message: a mapping error, if there is one, is reported
    // ahead of the failed change.
    auto mapped = files.Paths().ToHost(argument);
    std::string reason = mapped.error ? mapped.error.message() : error.message();
    throw FileError::Refused("change directory to", argument, mapped.path.string(), reason);
  }
}

}  // namespace toolkit
