/*
 * Turns the words after serve into a running server, or into a message and an exit status. The
 * steps go from cheap to costly: help, options, a look for the line program, and only then the
 * server, so a usage mistake is reported before RunServer is called. Everything after help depends
 * on KOVA_LINE_SERVE; without it the server's headers are left out and the run ends with
 * kExitFatal. RunKovaLine calls this outside its RunProgram, so fatal and file errors are caught
 * and printed here.
 */
#include "apps/kova_line_serve.h"

#if KOVA_LINE_SERVE
#include "line/serve/server.h"
#include "platform/child_process.h"
#endif
#include "toolkit/errors.h"
#include "toolkit/files.h"

namespace apps {

namespace {

// Stands outside the KOVA_LINE_SERVE condition, so --help answers in both kinds of build. The
// defaults it names are text only and have to follow the option parser by hand.
const char kServeUsage[] =
    "Usage: kova-line serve [--telnet HOST:PORT] [--ssh HOST:PORT] [--rlogin HOST:PORT]\n"
    "                       [--raw HOST:PORT] [--websocket HOST:PORT] [--mailer 'COMMAND']\n"
    "                       [--lines FIRST-LAST] [--ssh-users FILE] [--idle MINUTES]\n"
    "                       [--grace SECONDS] [--per-address N] [--per-minute N]\n"
    "                       [--charset auto|cp437|utf-8] -- PROGRAM [ARGS...]\n"
    "\n"
    "Answers callers for the board, run from its main directory: each caller gets the lowest\n"
    "free line and PROGRAM runs for them there, with {line} in its arguments replaced by the\n"
    "line number and the line's port wired to the caller (KOVA_COM<port>=fd:3). When every\n"
    "line is busy the caller is told so and disconnected. Each door may be given more than\n"
    "once, one listener each.\n"
    "\n"
    "Options:\n"
    "  --telnet HOST:PORT   answers telnet callers there (port 0: any free port)\n"
    "  --ssh HOST:PORT      answers SSH callers there; the host keys are ssh_host_*_key in\n"
    "                       the main directory, made on the first start; their fingerprints\n"
    "                       are said at the start\n"
    "  --rlogin HOST:PORT   answers rlogin callers there, with the user and terminal the\n"
    "                       client names\n"
    "  --raw HOST:PORT      answers raw TCP links there: every byte as it is\n"
    "  --websocket HOST:PORT\n"
    "                       answers browsers there: a terminal page at /, the call at /call\n"
    "  --mailer 'COMMAND'   hands a binkp or EMSI mailer calling the telnet or raw port to\n"
    "                       COMMAND (binkd -i CONFIG, say); a mailer takes no line\n"
    "  --lines FIRST-LAST   the lines callers get (default: every line main.cfg gives)\n"
    "  --ssh-users FILE     only the callers the file names may sign in over SSH, each with\n"
    "                       a crypt(3) password hash or a public key (default: any name)\n"
    "  --idle MINUTES       hangs up a caller who sends nothing that long (default 10, 0 never)\n"
    "  --grace SECONDS      after SIGTERM, how long calls go on before they are hung up\n"
    "                       (default 30)\n"
    "  --per-address N      connections at once from one address (default 3)\n"
    "  --per-minute N       new connections a minute from one address (default 20)\n"
    "  --charset CHARSET    the callers' terminals: auto (each call finds out, the default),\n"
    "                       cp437 or utf-8\n"
    "\n"
    "The program's environment: KOVA_COM<port>=fd:3, KOVA_CALLER_ADDRESS, KOVA_CALLER_PROTOCOL\n"
    "(telnet, ssh, rlogin, raw or websocket), KOVA_CALLER_CHARSET, KOVA_CALLER_USER (SSH and\n"
    "rlogin), and when the client told them, KOVA_CALLER_TERMINAL, KOVA_CALLER_COLUMNS and\n"
    "KOVA_CALLER_ROWS.\n"
    "\n"
    "SIGTERM or SIGINT stops the server (a second one hangs the calls up at once); SIGHUP\n"
    "reads the --ssh-users file again.\n"
    "\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, 1 fatal error, 2 a board file could not be\n"
    "read, 64 usage error (PROGRAM cannot be run, for one).\n";

}  // namespace

int RunKovaLineServe(const std::vector<std::string>& words, LineOutside& outside) {
  for (const std::string& word : words) {
    // Words after "--" belong to PROGRAM, so in "serve -- door --help" the help asked for is the
    // door's and the server goes on to start.
    if (word == "--") break;
    if (word == "--help" || word == "-h") {
      outside.out << kServeUsage;
      return toolkit::kExitDone;
    }
  }
#if !KOVA_LINE_SERVE
  // The words have not been parsed at this point, so right and wrong options get the same answer
  // in such a build.
  outside.errors << "kova-line: serve is not in this build; install libssh-dev, libcrypt-dev and "
                    "pkg-config and build again\n";
  return toolkit::kExitFatal;
#else
  std::string error;
  line::serve::ServeOptions options = line::serve::ParseServeOptions(words, error);
  // ParseServeOptions reports a mistake through this text and not by throwing, so options may be
  // used only while it is empty.
  if (!error.empty()) {
    outside.errors << "kova-line: " << error << "\n"
                   << "Try 'kova-line serve --help' for more information.\n";
    return toolkit::kExitUsage;
  }
  // A program that cannot be run is found now, by the operator, and not by every caller.
  std::filesystem::path found;
  const std::string program = line::serve::ProgramForLine(options.program, 1).front();
  // An error_code is true when it holds an error, so this branch is the failure and a program that
  // was found falls through.
  if (std::error_code failed = platform::FindProgram(program, found)) {
    // Picks one of three reasons: a file that may not be executed, a name with a slash, which is a
    // path and is said not to exist, or a bare name, which was searched for on PATH. "./door" gets
    // the second and "door" the third.
    outside.errors << "kova-line: serve: the line program \"" << toolkit::ShownName(program)
                   << "\" "
                   << (failed == std::errc::permission_denied
                           ? "may not be run (not an executable file)"
                           : program.find('/') != std::string::npos ? "does not exist"
                                                                    : "is not found on PATH")
                   << "\n"
                   << "Try 'kova-line serve --help' for more information.\n";
    return toolkit::kExitUsage;
  }
  toolkit::Files files(outside.file_system, outside.paths, outside.clock, "KLINE");
  // Filled by position, so the order must follow the fields of ServerOutside. Note that out and
  // errors are both streams: the compiler would not notice if they changed places.
  // outside.environment is not handed on.
  line::serve::ServerOutside server{files,           outside.paths, outside.file_system,
                                    outside.console, outside.clock, outside.out,
                                    outside.errors};
  try {
    // Holds this thread until the server has stopped, so the return of kExitDone below means an
    // ordered stop and not a start.
    line::serve::RunServer(options, server);
  } catch (const toolkit::Fatal& fatal) {
    // Printed without the program's name in front, unlike the file error below, which gets the
    // "kova-line: " prefix. A missing syspaths.cfg comes out this way, with the same status as for
    // the other commands.
    outside.errors << fatal.what() << "\n";
    return toolkit::kExitFatal;
  } catch (const toolkit::FileError& failure) {
    outside.errors << "kova-line: " << failure.what() << "\n";
    return toolkit::kExitFileError;
  }
  return toolkit::kExitDone;
#endif
}

}  // namespace apps
