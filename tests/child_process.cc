/*
 * Starts a program with fork and execve and follows it by its process number until waitpid has
 * collected it. running_ ties the methods together: it is set when the fork succeeds and cleared
 * once the child is collected, after which Signal, Stop and Kill do nothing, since the system may
 * give the number to another process.
 */
#include "tests/child_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <thread>

extern char** environ;

namespace testing_support {

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    // Names are compared up to the '=', so both PATH=/bin and a bare PATH drop the inherited PATH.
    for (const std::string& setting : settings) replaced |= name_of(setting) == name_of(*entry);
    if (!replaced) result.emplace_back(*entry);
  }
  for (const std::string& setting : settings) {
    if (setting.find('=') != std::string::npos) result.push_back(setting);
  }
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::filesystem::path& directory,
                           const std::filesystem::path& log,
                           const std::vector<std::string>& environment) {
  std::vector<std::string> argument_texts = arguments;
  std::vector<std::string> environment_texts = EnvironmentWith(environment);
  std::vector<char*> argv = Pointers(argument_texts);
  std::vector<char*> envp = Pointers(environment_texts);
  const std::string log_path = log.string(), directory_path = directory.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Both descriptors close at exec; their dup2 copies on 0, 1 and 2 do not inherit the flag and
    // stay open.
    int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent.
    if (out < 0 || none < 0 || ::chdir(directory_path.c_str()) != 0) ::_exit(127);
    ::dup2(none, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  running_ = pid_ > 0;
}

ChildProcess::~ChildProcess() { Stop(); }

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      running_ = false;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Checked after waitpid, so a limit of zero still collects a child that has already ended.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

void ChildProcess::Signal(int signal) {
  if (running_) ::kill(pid_, signal);
}

void ChildProcess::Stop() {
  if (!running_) return;
  ::kill(pid_, SIGTERM);
  // Wait gives a value even for a death by signal (-1), so Kill follows only when the five seconds
  // ran out.
  if (!Wait(std::chrono::seconds(5))) Kill();
}

void ChildProcess::Kill() {
  if (!running_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  running_ = false;
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has bind choose a free port, which getsockname then reports; if either fails, the
  // result stays 0.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace testing_support
