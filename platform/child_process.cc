#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/socket.h"

extern char** environ;

namespace platform {

namespace {

// The pointers borrow from `texts`, which must outlive them unchanged, and end in the nullptr that
// exec expects.
std::vector<char*> Pointers(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads until `size` bytes or the end; gives how many came.
std::size_t ReadFully(int fd, void* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, static_cast<char*>(into) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// The process group of a process and whether it is a zombie, from /proc/PID/stat.
bool GroupOf(const std::string& pid, int& group, bool& zombie) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // In "42 (a) b) S 7 42 ..." the last bracket closes the name; the state S stands two characters
  // after it, and the parent 7 and the group 42 are read from four characters after it.
  std::size_t name_end = text.rfind(')');  // the command name may hold blanks and brackets
  if (name_end == std::string::npos || name_end + 4 > text.size()) return false;
  char state = text[name_end + 2];
  int parent = 0;
  if (std::sscanf(text.c_str() + name_end + 4, "%d %d", &parent, &group) != 2) return false;
  zombie = state == 'Z' || state == 'X';
  return true;
}

}  // namespace

namespace {

// What a call's keeper does, after the fork: only plain system calls, as in any child of a
// program with threads, and nothing that takes memory.

// The decimal digits of a number, into `out`; gives the end.
char* PutNumber(char* out, long number) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

// The children of a process of one thread (a keeper), from /proc; gives how many there were
// room for. `text` is the caller's room to read the list into: the keeper's own, or a
// server thread's, never shared.
int ChildrenOf(pid_t parent, pid_t* children, int most, char* text, std::size_t text_size) {
  char path[64] = "/proc/";
  char* end = PutNumber(path + 6, parent);
  const char task[] = "/task/";
  for (const char* c = task; *c != '\0'; ++c) *end++ = *c;
  end = PutNumber(end, parent);
  const char tail[] = "/children";
  for (const char* c = tail; *c != '\0'; ++c) *end++ = *c;
  *end = '\0';
  int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  ssize_t got = ::read(file, text, text_size);
  ::close(file);
  int count = 0;
  long number = -1;
  for (ssize_t i = 0; i < got && count < most; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
    } else if (number >= 0) {
      children[count++] = static_cast<pid_t>(number);
      number = -1;
    }
  }
  if (number >= 0 && count < most) children[count++] = static_cast<pid_t>(number);
  return count;
}

// The signal to everything the call still has: the program's group, and every process that
// has come to the keeper (what the program started and left, a setsid one included) with the
// group it leads.
// The keeper's room for its children's list, used by it alone after the fork.
char keepers_list[16384];

void SignalTheCall(pid_t program, int signal) {
  ::kill(-program, signal);
  pid_t children[512];
  int count = ChildrenOf(::getpid(), children, 512, keepers_list, sizeof keepers_list);
  for (int i = 0; i < count; ++i) {
    ::kill(children[i], signal);
    if (::getpgid(children[i]) == children[i]) ::kill(-children[i], signal);
  }
}

// The keeper of one call: the parent of its program and, as a sub-reaper, of everything the
// program leaves behind, however it detached itself. It tells the server the program's number
// and then how it ended (`status`), and ends once nothing of the call is left. SIGHUP asks
// everything to end, as a hang-up does; SIGTERM, or the end of the thread that started it,
// kills everything, and the keeper ends.
[[noreturn]] void KeepTheCall(pid_t server, int status, int exec_failed, char* path, char** argv,
                              char** envp, int null_in, int null_out, const int* copies,
                              int handed, int handed_as) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != server) ::_exit(1);
  ::setpgid(0, 0);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  const int first_free = handed_as + handed;

  pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &usual, nullptr);
    ::dup2(null_in, 0);
    ::dup2(null_out, 1);
    for (int i = 0; i < handed; ++i) ::dup2(copies[i], handed_as + i);
    ::close_range(static_cast<unsigned>(first_free), ~0U, CLOSE_RANGE_CLOEXEC);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, envp);
    int error = errno;
    (void)!::write(exec_failed, &error, sizeof error);
    ::_exit(127);
  }
  ::close(exec_failed);
  std::int32_t said = program;
  if (program < 0 || ::write(status, &said, sizeof said) != sizeof said) ::_exit(1);
  // Nothing of the server's stays open here, its stop signals' descriptor included.
  if (status > 0) ::close_range(0, static_cast<unsigned>(status - 1), 0);
  ::close_range(static_cast<unsigned>(status + 1), ~0U, 0);

  sigset_t asks;
  sigemptyset(&asks);
  sigaddset(&asks, SIGCHLD);
  sigaddset(&asks, SIGHUP);
  sigaddset(&asks, SIGTERM);
  bool program_ended = false, killing = false;
  for (;;) {
    // The program is seen to end but left unreaped, so that its number, which is its group's,
    // stays taken until the keeper itself ends: no other group can come to have it meanwhile.
    siginfo_t ended {};
    if (!program_ended &&
        ::waitid(P_PID, static_cast<id_t>(program), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == program) {
      program_ended = true;
      std::int32_t wait_status =
          ended.si_code == CLD_EXITED
              ? (ended.si_status & 0xff) << 8
              : (ended.si_status & 0x7f) | (ended.si_code == CLD_DUMPED ? 0x80 : 0);
      (void)!::write(status, &wait_status, sizeof wait_status);
      ::close(status);  // the server's end now reads as ended for good
    }
    // Everything else that came to the keeper and ended is reaped.
    pid_t children[512];
    int count = ChildrenOf(::getpid(), children, 512, keepers_list, sizeof keepers_list);
    int others = 0;
    for (int i = 0; i < count; ++i) {
      if (children[i] == program) continue;
      int ignored = 0;
      if (::waitpid(children[i], &ignored, WNOHANG) != children[i]) ++others;
    }
    if (program_ended && others == 0) {
      ::waitpid(program, nullptr, WNOHANG);  // nothing is signalled any more
      ::_exit(0);
    }
    if (killing) SignalTheCall(program, SIGKILL);
    struct timespec round {0, 20 * 1000 * 1000};
    siginfo_t info;
    int asked = ::sigtimedwait(&asks, &info, killing ? &round : nullptr);
    if (asked == SIGHUP) {
      SignalTheCall(program, SIGHUP);
      SignalTheCall(program, SIGTERM);
      SignalTheCall(program, SIGCONT);  // a stopped one hears them too
    } else if (asked == SIGTERM) {
      killing = true;
    }
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (running()) EndAndReapNow();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      ended_(std::move(other.ended_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running()) EndAndReapNow();
    pid_ = std::exchange(other.pid_, -1);
    keeper_ = std::exchange(other.keeper_, -1);
    ended_ = std::move(other.ended_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

std::error_code ChildProcess::Start(const ProgramStart& start, ChildProcess& child) {
  if (start.arguments.empty()) return std::make_error_code(std::errc::invalid_argument);
  std::filesystem::path found;
  if (std::error_code error = FindProgram(start.arguments[0], found)) {
    return error == std::errc::permission_denied ? error
                                                 : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  // Everything the keeper and the program need is made before the fork. Each descriptor is
  // first copied above every place one is handed to, so that no dup2 lands on a descriptor
  // still to be handed (and none onto itself, which would leave it close-on-exec).
  const int first_free = start.handed_as + static_cast<int>(start.handed.size());
  std::vector<FileDescriptor> copies;
  std::vector<int> copy_numbers;
  for (int fd : start.handed) {
    copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, first_free));
    if (!copies.back().valid()) return LastSystemError();
    copy_numbers.push_back(copies.back().get());
  }
  // The keeper's and the program's own descriptors lie above them too, out of the dup2s' way.
  auto above = [first_free](int fd) {
    FileDescriptor original(fd);
    return FileDescriptor(original.valid() ? ::fcntl(fd, F_DUPFD_CLOEXEC, first_free) : -1);
  };
  // Standard input and output: /dev/null, or the connection handed to be them.
  auto standard = [&](int mode) {
    return start.standard_io >= 0
               ? FileDescriptor(::fcntl(start.standard_io, F_DUPFD_CLOEXEC, first_free))
               : above(::open("/dev/null", mode | O_CLOEXEC));
  };
  FileDescriptor null_in = standard(O_RDONLY);
  FileDescriptor null_out = standard(O_WRONLY);
  int status_pipe[2], exec_pipe[2];
  if (!null_in.valid() || !null_out.valid() || ::pipe2(status_pipe, O_CLOEXEC) != 0) {
    return LastSystemError();
  }
  FileDescriptor status_read(status_pipe[0]), status_write = above(status_pipe[1]);
  if (!status_write.valid() || ::pipe2(exec_pipe, O_CLOEXEC) != 0) return LastSystemError();
  FileDescriptor exec_read(exec_pipe[0]), exec_write = above(exec_pipe[1]);
  if (!exec_write.valid()) return LastSystemError();
  std::string path = found.string();
  std::vector<char*> arguments = Pointers(start.arguments);
  std::vector<char*> environment = Pointers(start.environment);

  const pid_t server = ::getpid();
  pid_t keeper = ::fork();
  if (keeper < 0) return LastSystemError();
  if (keeper == 0) {
    KeepTheCall(server, status_write.get(), exec_write.get(), path.data(), arguments.data(),
                environment.data(), null_in.get(), null_out.get(), copy_numbers.data(),
                static_cast<int>(copy_numbers.size()), start.handed_as);
  }
  status_write.Reset();
  exec_write.Reset();
  ChildProcess started;
  started.keeper_ = keeper;
  // The program's number, then the end of the exec pipe: nothing when the program runs, the
  // reason when it could not be run.
  std::int32_t program = -1;
  std::int32_t exec_error = 0;
  std::error_code error;
  if (ReadFully(status_read.get(), &program, sizeof program) != sizeof program) {
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
  } else if (ReadFully(exec_read.get(), &exec_error, sizeof exec_error) == sizeof exec_error) {
    error = {exec_error, std::generic_category()};
  }
  started.pid_ = program;
  started.ended_ = std::move(status_read);
  if (error) {
    started.EndAndReapNow();
    return error;
  }
  ::fcntl(started.ended_.get(), F_SETFL, O_NONBLOCK);
  child = std::move(started);
  return {};
}

bool ChildProcess::HasEnded() const {
  if (!running() || status_) return true;
  std::int32_t status = 0;
  ssize_t got = ::read(ended_.get(), &status, sizeof status);
  if (got == static_cast<ssize_t>(sizeof status)) {
    status_ = status;
    return true;
  }
  // The keeper gone without a word (killed from outside): the program is no longer kept.
  return got == 0;
}

bool ChildProcess::GroupHasOthers() const {
  if (!running()) return false;
  // The program's group, while the program lives on with its children (once it has ended,
  // they are the keeper's)...
  if (DIR* proc = HasEnded() ? nullptr : ::opendir("/proc")) {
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
    if (found) return true;
  }
  // ...and what has come to the keeper, detached or orphaned.
  pid_t children[512];
  std::vector<char> list(16384);
  int count = ChildrenOf(keeper_, children, 512, list.data(), list.size());
  for (int i = 0; i < count; ++i) {
    int group = 0;
    bool zombie = false;
    if (children[i] != pid_ && GroupOf(std::to_string(children[i]), group, zombie) && !zombie) {
      return true;
    }
  }
  return false;
}

void ChildProcess::AskGroupToEnd() const {
  if (running()) ::kill(keeper_, SIGHUP);
}

void ChildProcess::KillGroup() const {
  if (running()) ::kill(keeper_, SIGTERM);
}

ProgramEnding ChildProcess::EndAndReap(const Clock& clock, std::chrono::milliseconds patience) {
  if (!running()) return {};
  // Until the keeper is reaped its number stays taken, so it is the call's keeper that hears.
  if (!HasEnded() || GroupHasOthers()) {
    AskGroupToEnd();
    // What the program left behind shows on no descriptor: the group is looked at again this
    // often (or as often as the clock asks), sooner when the program's own end wakes the wait.
    constexpr std::chrono::milliseconds kLookAgain{10};
    const Clock::Instant deadline = clock.Steady() + patience;
    while ((!HasEnded() || GroupHasOthers()) && clock.Steady() < deadline) {
      // Once the program has ended its descriptor stays readable: only the time is waited for.
      Watch ended{.fd = ended_.get(), .read = true};
      WaitFor({&ended, HasEnded() ? 0u : 1u}, clock, deadline, kLookAgain);
    }
  }
  return KillAndReap();
}

ProgramEnding ChildProcess::EndAndReapNow() {
  if (!running()) return {};
  if (!HasEnded() || GroupHasOthers()) AskGroupToEnd();
  return KillAndReap();
}

ProgramEnding ChildProcess::KillAndReap() {
  ProgramEnding ending;
  KillGroup();
  int keeper_status = 0;
  while (::waitpid(keeper_, &keeper_status, 0) < 0 && errno == EINTR) {
  }
  HasEnded();
  ending = ProgramEnding::FromWaitStatus(status_ ? *status_ : keeper_status);
  pid_ = -1;
  keeper_ = -1;
  status_.reset();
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
  // environ itself is null after clearenv, hence the first test.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    texts.emplace_back(*entry);
  }
  return texts;
}

}  // namespace platform
