/*
 * Answers the who command by loading the board's settings and probing the lock of each line in
 * number order. RunKovaLineWho deals with the help words first, then does the rest inside
 * RunProgram, where a bad argument, a missing syspaths.cfg or an unreadable lock ends the run by a
 * throw. The settings must be loaded before the loop, which takes the line count and the control
 * directory from them. WhoIsOn words a held line.
 */
#include "apps/kova_line_who.h"

#include "line/board_setup.h"
#include "line/line.h"
#include "line/line_lock.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/program.h"

namespace apps {

namespace {

const char kWhoUsage[] =
    "Usage: kova-line who\n"
    "\n"
    "Lists each line of the board, run from its main directory: free, or who is on it (how\n"
    "they came, their address and name, since when, and the program serving them), whichever\n"
    "program holds the line: kova-line serve for a call, or a line program started by hand.\n"
    "A line whose holder has ended is free. The records are line<N>.who in the control\n"
    "directory, one NAME=value a line, for a door to read.\n";

// "line 1: telnet 203.0.113.9 (alice) since 01-01-2027 20:15:03, pid 4711: kova-line 1 show X"
std::string WhoIsOn(const line::LineHolder& holder) {
  // Each empty field is left out with its own punctuation, so a holder with nothing but pid 4711
  // reads "in use, pid 4711".
  std::string text = holder.protocol.empty() ? "in use" : holder.protocol;
  if (!holder.address.empty()) text += " " + holder.address;
  if (!holder.user.empty()) text += " (" + holder.user + ")";
  if (!holder.since.empty()) text += " since " + holder.since;
  if (holder.pid > 0) text += ", pid " + std::to_string(holder.pid);
  if (!holder.program.empty()) text += ": " + holder.program;
  return toolkit::ShownName(text);
}

}  // namespace

int RunKovaLineWho(const std::vector<std::string>& words, LineOutside& outside) {
  // A help word wins in any position: "x --help" prints the usage instead of the argument error.
  for (const std::string& word : words) {
    if (word == "--help" || word == "-h") {
      outside.out << kWhoUsage;
      return toolkit::kExitDone;
    }
  }
  return toolkit::RunProgram({"kova-line", outside.errors}, [&] {
    if (!words.empty()) throw toolkit::UsageError("who takes no arguments, not \"" + words[0] + "\"");
    toolkit::Files files(outside.file_system, outside.paths, outside.clock, "KLINE");
    std::filesystem::path settings = files.HostPath("syspaths.cfg", "open");
    std::int64_t size = 0;
    // A true result means the measuring failed; the size itself is not used.
    if (files.Host().TryMeasure(settings, size)) {
      throw toolkit::Fatal("*** Fatal Error - syspaths.cfg is not in " +
                           outside.paths.StartDirectory().string() +
                           ": run from the board's main directory ***");
    }
    line::Line board(files, outside.console);
    line::LoadBoardSettings(board);
    line::LoadSystemPaths(board);
    const std::string& control = board.board.directories.control;
    for (std::int16_t number = 1; number <= line::LineCount(board.board); ++number) {
      line::LineLockFiles lock = line::LineLockFilesOf(files, control, number);
      std::error_code error;
      std::optional<line::LineHolder> holder = line::LineHeldBy(files.Host(), lock, error);
      // Tested before the holder, since a lock that could not be examined would otherwise be
      // listed as free. Lines already written stay in the output.
      if (error) {
        throw toolkit::FileError::Refused("lock", control + "line" + std::to_string(number) + ".lck",
                                          lock.lock.string(), error.message());
      }
      outside.out << "line " << number << ": " << (holder ? WhoIsOn(*holder) : "free") << "\n";
    }
    outside.out.flush();
    return toolkit::kExitDone;
  });
}

}  // namespace apps
