#include "platform/process.h"

#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace platform {

ProgramEnding ProgramEnding::FromWaitStatus(int wait_status) {
  ProgramEnding ending;
  if (WIFEXITED(wait_status)) {
    ending.exited = true;
    ending.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    ending.signal = WTERMSIG(wait_status);
  }
  return ending;
}

std::string ProgramEnding::Describe() const {
  if (exited) return "exit status " + std::to_string(status);
  return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::string CommandLineText() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

int CurrentProcessId() { return static_cast<int>(::getpid()); }

bool ProcessRuns(int process_id) {
  if (process_id <= 0) return false;
  // Signal 0 only checks: EPERM means the process exists but belongs to someone else.
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

void Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void GiveUpTimeSlice() { ::sched_yield(); }

std::size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A machine of more cores than the set has room for: the machine's count then.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  }
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

void ReturnFreedMemory() { ::malloc_trim(0); }

int RunTiedProgram(const std::vector<std::string>& command) {
  if (command.empty()) return 127;
  // Everything the child needs is made before the fork: after it only plain system calls.
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // As system(3) does: an interrupt from the terminal reaches the program, which decides what
  // to do with it, while this one waits to tidy up after it.
  struct sigaction ignore {
  }, old_interrupt{}, old_quit{}, usual{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  ::sigaction(SIGINT, &ignore, &old_interrupt);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::sigaction(SIGINT, &old_interrupt, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    // This program writes to closed pipes with an error, the program started does as
    // programs usually do: a signal ends it (`yes | head -1`).
    ::sigaction(SIGPIPE, &usual, nullptr);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the parent ended before the tie was made
    ::execvp(argv[0], argv.data());
    ::_exit(errno == ENOENT ? 127 : 126);
  }
  int status = 126 << 8;
  if (child > 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &old_interrupt, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  return ProgramEnding::FromWaitStatus(status).ExitStatus();
}

}  // namespace platform
