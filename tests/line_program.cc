/*
 * Runs a line program as a child process and lets a test watch its screen, errors, exit status and
 * processor time. The constructor picks what standard output is; ScreenText later reads it back
 * from the terminal or from the file beside the output path. pid_ is above zero only while there
 * is a child to collect: Wait and Kill reset it, and the destructor kills whatever is left.
 * Terminal output gathers in terminal_text_ each time Wait or ScreenText drains it.
 */
#include "tests/line_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "tests/child_process.h"
#include "tests/test_support.h"

namespace testing_support {

LineProgram::LineProgram(const std::string& binary, const std::filesystem::path& directory,
                         const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::filesystem::path& output, Screen screen)
    : output_(output), screen_(screen) {
  std::vector<std::string> argv_text = {binary};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text = environment;
  int screen_fd = -1;
  int pipe_ends[2] = {-1, -1};
  std::string screen_name = output.string() + ".out";
  if (screen == Screen::kTerminal) {
    terminal_ = platform::FileDescriptor(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ::grantpt(terminal_.get());
    ::unlockpt(terminal_.get());
    screen_name = ::ptsname(terminal_.get());
  } else if (screen == Screen::kClosedPipe) {
    // Returning here leaves pid_ at -1, so Wait gives nothing and the destructor has no child to
    // end.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  }
  // Everything the child needs is made now: after the fork it only calls what is safe there.
  std::vector<std::string> full_environment = EnvironmentWith(env_text);
  std::vector<char*> argv = Pointers(argv_text), envp = Pointers(full_environment);
  const std::string errors_name = output.string() + ".err";
  pid_ = ::fork();
  if (pid_ == 0) {
    if (screen == Screen::kClosedPipe) {
      ::close(pipe_ends[0]);
      screen_fd = pipe_ends[1];
    } else {
      // For a terminal this name is the slave side; O_NOCTTY keeps it from becoming the child's
      // controlling terminal.
      screen_fd = ::open(screen_name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    }
    int err = ::open(errors_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    // Status 126 tells a failed set-up from 127, a failed exec.
    if (screen_fd < 0 || err < 0 || in < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(screen_fd, 1);
    ::dup2(err, 2);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // A read end still open in the parent would let the program's writes succeed until the pipe
  // filled, instead of failing as on a broken pipe.
  if (screen == Screen::kClosedPipe) {
    ::close(pipe_ends[1]);
    ::close(pipe_ends[0]);  // nobody reads the screen
  }
}

LineProgram::~LineProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void LineProgram::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void LineProgram::DrainTerminal() {
  if (!terminal_.valid()) return;
  char buffer[4096];
  pollfd ready{terminal_.get(), POLLIN, 0};
  // The zero timeout takes only what is already there, so draining a quiet terminal returns at
  // once.
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    ssize_t got = ::read(terminal_.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    terminal_text_.append(buffer, static_cast<std::size_t>(got));
  }
}

std::optional<int> LineProgram::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    DrainTerminal();  // a terminal nobody reads would hold the program
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Cleared as soon as the child is collected, so neither Kill nor the destructor signals a
      // number that may since belong to another process.
      pid_ = -1;
      // Picks up what the program wrote between the last drain and its end.
      DrainTerminal();
      return platform::ProgramEnding::FromWaitStatus(status).ExitStatus();
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Gives the whole text since the start on each call, not just what is new.
std::string LineProgram::ScreenText() {
  if (screen_ == Screen::kTerminal) {
    DrainTerminal();
    return terminal_text_;
  }
  return testing_support::ReadFile(output_.string() + ".out");
}

std::string LineProgram::Errors() const {
  return testing_support::ReadFile(output_.string() + ".err");
}

std::uint16_t LineProgram::ListeningPort(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string notice = "waiting for a caller on ";
  while (std::chrono::steady_clock::now() < deadline) {
    std::string screen = ScreenText();
    std::size_t at = screen.find(notice);
    // The notice counts only once its line end has arrived; a half-written line could otherwise
    // cut port 2323 down to 23.
    std::size_t end = at == std::string::npos ? at : screen.find("\r\n", at);
    if (end != std::string::npos) {
      std::string where = screen.substr(at + notice.size(), end - at - notice.size());
      return static_cast<std::uint16_t>(std::stoi(where.substr(where.rfind(':') + 1)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Call it before Wait has returned a status and before Kill: both set pid_ to -1, which has no
// entry under /proc.
double LineProgram::ProcessorSeconds() const {
  // /proc/PID/stat: the 14th and 15th fields are user and system time in clock ticks; the
  // name in parentheses (field 2) may hold blanks, so counting starts after it.
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last ')' is sought because the name may hold one itself; skipping it and the blank after
  // it makes field 3 the first one read.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number >= 14) ticks += std::stol(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace testing_support
