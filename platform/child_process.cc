#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// posix_spawn's attributes and file actions, released however the start ends.
struct SpawnSetup {
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
};

std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// The process group of a process and whether it is a zombie, from /proc/PID/stat.
bool GroupOf(const std::string& pid, int& group, bool& zombie) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  std::size_t name_end = text.rfind(')');  // the command name may hold blanks and brackets
  if (name_end == std::string::npos || name_end + 4 > text.size()) return false;
  char state = text[name_end + 2];
  int parent = 0;
  if (std::sscanf(text.c_str() + name_end + 4, "%d %d", &parent, &group) != 2) return false;
  zombie = state == 'Z' || state == 'X';
  return true;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (running()) EndAndReap(std::chrono::milliseconds(0));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), ended_(std::move(other.ended_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running()) EndAndReap(std::chrono::milliseconds(0));
    pid_ = std::exchange(other.pid_, -1);
    ended_ = std::move(other.ended_);
  }
  return *this;
}

std::error_code ChildProcess::Start(const ProgramStart& start, ChildProcess& child) {
  if (start.arguments.empty()) return std::make_error_code(std::errc::invalid_argument);
  // Each descriptor is first copied above every place one is handed to, so that no dup2 lands
  // on a descriptor still to be handed (and none onto itself, which would leave it
  // close-on-exec).
  const int first_free = start.handed_as + static_cast<int>(start.handed.size());
  std::vector<FileDescriptor> copies;
  for (int fd : start.handed) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_free));
    if (!copies.back().valid()) return LastSystemError();
  }
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    posix_spawn_file_actions_adddup2(&setup.actions, copies[i].get(),
                                     start.handed_as + static_cast<int>(i));
  }
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, first_free);

  // The program starts with no signal blocked and the usual dispositions, whatever the
  // server does with its own.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setpgroup(&setup.attributes, 0);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> arguments = Pointers(start.arguments);
  std::vector<char*> environment = Pointers(start.environment);
  pid_t pid = -1;
  int failed = posix_spawnp(&pid, arguments[0], &setup.actions, &setup.attributes, arguments.data(),
                            environment.data());
  if (failed != 0) return {failed, std::generic_category()};
  ChildProcess started;
  started.pid_ = pid;
  started.ended_ = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!started.ended_.valid()) {
    std::error_code error = LastSystemError();
    started.EndAndReap(std::chrono::milliseconds(0));
    return error;
  }
  child = std::move(started);
  return {};
}

bool ChildProcess::HasEnded() const {
  if (!running()) return true;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return true;
  }
  return info.si_pid == pid_;
}

bool ChildProcess::GroupHasOthers() const {
  if (!running()) return false;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (name == std::to_string(pid_)) continue;
    int group = 0;
    bool zombie = false;
    if (GroupOf(name, group, zombie) && group == pid_ && !zombie) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

void ChildProcess::AskGroupToEnd() const {
  if (!running()) return;
  ::kill(-pid_, SIGHUP);
  ::kill(-pid_, SIGTERM);
}

void ChildProcess::KillGroup() const {
  if (running()) ::kill(-pid_, SIGKILL);
}

ProgramEnding ChildProcess::EndAndReap(std::chrono::milliseconds patience) {
  ProgramEnding ending;
  if (!running()) return ending;
  // Until the program is reaped its number stays taken, so the group's number cannot pass to
  // another group while it is being ended.
  if (!HasEnded() || GroupHasOthers()) {
    AskGroupToEnd();
    auto deadline = std::chrono::steady_clock::now() + patience;
    while ((!HasEnded() || GroupHasOthers()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  KillGroup();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ending = ProgramEnding::FromWaitStatus(status);
  pid_ = -1;
  ended_.Reset();
  return ending;
}

namespace {

// errc::permission_denied for anything but a regular file this user may run.
std::error_code Runnable(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return LastSystemError();
  if (!S_ISREG(status.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

}  // namespace

std::error_code FindProgram(const std::string& name, std::filesystem::path& found) {
  if (name.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (name.find('/') != std::string::npos) {
    found = name;
    return Runnable(found);
  }
  // As execvp: the first runnable one wins; one that is there but may not be run is
  // remembered, so that the answer says so when no other is found.
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::error_code answer = std::make_error_code(std::errc::no_such_file_or_directory);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = directories.find(':', start);
    std::string directory = directories.substr(start, end - start);
    std::filesystem::path candidate = (directory.empty() ? "." : directory) + "/" + name;
    std::error_code error = Runnable(candidate);
    if (!error) {
      found = candidate;
      return {};
    }
    if (error == std::errc::permission_denied) answer = error;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answer;
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> texts;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    texts.emplace_back(*entry);
  }
  return texts;
}

}  // namespace platform
