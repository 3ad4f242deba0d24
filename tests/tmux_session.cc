#include "tests/tmux_session.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/test_support.h"

namespace testing_support {

namespace {

// Part of each server's name beside the process id, so that two sessions in one test program never
// meet on the same server.
int next_server = 0;

// Gives back what the command printed; a shell that cannot be started gives the empty text, and
// the exit status is dropped.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer;
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.append(buffer.data(), got);
  }
  ::pclose(pipe);
  return output;
}

}  // namespace

// No escape works inside single quotes, so a quote in the text closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuoted(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

TmuxSession::TmuxSession(const std::string& command, const std::filesystem::path& folder,
                         int columns, int rows)
    : server_("kova-test-" + std::to_string(::getpid()) + "-" + std::to_string(++next_server)),
      folder_(folder) {
  std::filesystem::create_directories(folder);
  std::filesystem::path go = folder / "tmux-go";
  std::filesystem::remove(go);
  std::filesystem::remove(folder / "tmux-ended");
  // The command waits until the recording runs, so that none of its output is missed; its pane
  // stays once it ends, so that the last screen can still be read.
  std::string gated = "until [ -e " + ShellQuoted(go.string()) + " ]; do sleep 0.02; done; " +
                      command + "; : > " + ShellQuoted((folder / "tmux-ended").string()) +
                      "; sleep 600";
  Tmux("-f /dev/null new-session -d -s test -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " + ShellQuoted(gated));
  Tmux("pipe-pane -t test -o " +
       ShellQuoted("cat >> " + ShellQuoted((folder / "tmux-output").string())));
  WriteFile(go, "");
}

TmuxSession::~TmuxSession() { Tmux("kill-server"); }

std::string TmuxSession::Tmux(const std::string& arguments) const {
  return Run("tmux -L " + server_ + " " + arguments + " 2>/dev/null");
}

void TmuxSession::Type(std::string_view text) { Tmux("send-keys -t test -l " + ShellQuoted(text)); }

void TmuxSession::Press(const std::string& key) { Tmux("send-keys -t test " + key); }

void TmuxSession::Resize(int columns, int rows) {
  Tmux("resize-window -t test -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

bool TmuxSession::Ended() const { return std::filesystem::exists(folder_ / "tmux-ended"); }

std::string TmuxSession::Screen(bool attributes) const {
  return Tmux(std::string("capture-pane -t test -p") + (attributes ? " -e" : ""));
}

std::string TmuxSession::Output() const { return ReadFile(folder_ / "tmux-output"); }

namespace {

// Looks again every 50 ms until the text shows or the limit has passed.
bool WaitToShow(const std::function<std::string()>& look, std::string_view text,
                std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (look().find(text) == std::string::npos) {
    // Tested only after a look has failed, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

bool TmuxSession::WaitForScreen(std::string_view text, std::chrono::milliseconds limit) const {
  return WaitToShow([this] { return Screen(); }, text, limit);
}

bool TmuxSession::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  return WaitToShow([this] { return Output(); }, text, limit);
}

}  // namespace testing_support
