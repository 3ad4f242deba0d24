#include "toolkit/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace toolkit {

int RunThroughShell(std::string_view command) {
  std::string text(command);
  char sh[] = "/bin/sh", dash_c[] = "-c";
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  pid_t pid = 0;
  int status = 127 << 8;
  if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace toolkit
