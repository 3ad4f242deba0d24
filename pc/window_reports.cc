/*
 * Carries window sizes as text lines over a byte stream that may cut them anywhere. WindowReporter
 * holds the newest size and sends it without breaking into a line already begun; WindowReports
 * collects bytes up to a newline and keeps the last size that parses. WindowReport writes the
 * format that ParseReport reads.
 */
#include "pc/window_reports.h"

#include <array>
#include <charconv>

#include "platform/socket.h"

namespace pc {

namespace {

// Larger than any screen; a line beyond it is garbage.
constexpr int kLargestSide = 9999;
// The largest size, "9999 9999", needs 9 characters. partial_ stops growing at 17, so a line
// without end cannot fill memory.
constexpr std::size_t kLongestLine = 16;

std::optional<WindowSize> ParseReport(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  WindowSize size;
  auto number = [](std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number: in "80 25 1" the second part is "25 1", where parsing stops
    // early, so the line is refused.
    return error == std::errc() && end == text.data() + text.size() && value > 0 &&
           value <= kLargestSide;
  };
  if (!number(line.substr(0, space), size.columns) || !number(line.substr(space + 1), size.rows)) {
    return std::nullopt;
  }
  return size;
}

}  // namespace

std::string WindowReport(WindowSize size) {
  return std::to_string(size.columns) + " " + std::to_string(size.rows) + "\n";
}

std::optional<WindowSize> WindowReports::Take() {
  std::optional<WindowSize> newest;
  if (!descriptor_.valid()) return newest;
  std::array<char, 512> buffer;
  for (;;) {
    std::size_t got = 0;
    std::error_code error = platform::ReadSome(descriptor_.get(), buffer.data(), buffer.size(), got);
    if (error || got == 0) break;
    for (char c : std::string_view(buffer.data(), got)) {
      if (c != '\n') {
        if (partial_.size() <= kLongestLine) partial_.push_back(c);
        continue;
      }
      if (auto size = ParseReport(partial_)) newest = size;
      partial_.clear();
    }
  }
  return newest;
}

void WindowReporter::Report(WindowSize size) {
  if (size.columns <= 0 || size.rows <= 0 || size == reported_) return;
  reported_ = size;
  latest_ = WindowReport(size);
  Flush();
}

bool WindowReporter::Flush() {
  for (std::string* waiting : {&tail_, &latest_}) {
    if (waiting->empty()) continue;
    std::size_t wrote = 0;
    if (platform::WriteSome(fd_, *waiting, wrote)) {
      // The program closed its end: it wants no more.
      tail_.clear();
      latest_.clear();
      return false;
    }
    // Once begun, a line must be finished before another starts. If 3 bytes of "120 40" leave,
    // tail_ keeps " 40" and the newline, out of reach of a Report that replaces latest_.
    if (waiting == &latest_ && wrote > 0) {
      tail_ = latest_.substr(wrote);
      latest_.clear();
    } else {
      waiting->erase(0, wrote);
    }
    if (!tail_.empty()) return true;
  }
  return !latest_.empty();
}

}  // namespace pc
