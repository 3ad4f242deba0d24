/*
 * Turns the words of a command line into one action on one board line and an exit status.
 * RunKovaLine hands serve and who to their own entry points, answers help and version at once, and
 * runs the rest inside RunProgram: ParseArguments checks the words into a Request, Serve loads the
 * board's settings and opens the local console, and ShowToCaller or RunCommand does the work. The
 * order matters: usage mistakes are thrown before a board file is opened, and the later steps
 * index and convert operands without checking them again.
 */
#include "apps/kova_line_run.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "apps/kova_line_serve.h"
#include "apps/kova_line_who.h"
#include "line/board_setup.h"
#include "line/caller_on_port.h"
#include "line/caller_output.h"
#include "line/line.h"
#include "line/logs.h"
#include "line/port.h"
#include "line/resource_lock.h"
#include "line/serial_driver.h"
#include "pc/machine.h"
#include "platform/process.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/program.h"
#include "toolkit/text.h"

namespace apps {
namespace {

// The short name also goes to toolkit::Files in RunKovaLine. RunKovaLineServe passes the literal
// "KLINE" by itself, so a change here does not reach it.
const toolkit::Identity kIdentity{"KOVA Line Toolkit", "KLINE", "5.60.01", "4th February 1993"};

// Shown when no command is named beside --help. The limits in it, such as MASK 1 to 255, are
// enforced in ParseArguments and have to be kept in step by hand; HelpNamesTheCommands looks for
// several of its phrases word for word.
const char kUsage[] =
    "Usage: kova-line LINE COMMAND [ARGUMENTS] [--terminal ansi|raw|none]\n"
    "       kova-line serve [OPTIONS] -- PROGRAM [ARGS...]   (kova-line serve --help)\n"
    "       kova-line who                                    (each line: free, or who is on)\n"
    "\n"
    "Runs as the program on line LINE of the board (0 is the local console line), from the\n"
    "board's main directory (where syspaths.cfg is). On a line above 0 the port is opened from\n"
    "the line's record in channels.cfg; its wire is set by KOVA_COM<port>.\n"
    "\n"
    "Commands:\n"
    "  show FILE                    shows the file's text, with its colour codes, to the\n"
    "                               caller and on the local console; exit status 6 when\n"
    "                               the caller hung up before the end\n"
    "  log TEXT                     a line in the board log (bbs.log)\n"
    "  netlog TEXT                  a line in the network log (network.log)\n"
    "  caller FLAG NUMBER WIDE SHORT TAIL\n"
    "                               a callers-list entry (CALLERS.LST), copied to the board\n"
    "                               log; FLAG N marks the caller with @, anything else with #\n"
    "  acquire MASK                 claims the shared resources of MASK (1 to 255) for the\n"
    "                               line; exit status 3 when other lines kept them\n"
    "  release MASK                 lets them go again; a claim of acquire stays until then,\n"
    "                               even when the program that made it has ended\n"
    "  hold MASK -- COMMAND [ARG]...\n"
    "                               claims as acquire does, runs COMMAND, releases and exits\n"
    "                               with COMMAND's status; if hold is killed, COMMAND is ended\n"
    "                               too and the next line's claim clears the stale one\n"
    "\n"
    "Options:\n"
    "  --terminal ansi|raw|none     the caller's terminal: ANSI colours (the default), raw\n"
    "                               two-byte colour codes, or no colour at all\n"
    "  --help, -h                   this text; after a command, that command's help\n"
    "  --version                    the program's name and version\n"
    "\n"
    "Environment:\n"
    "  KOVA_COM<n>      the wire of serial port n: telnet-listen:HOST:PORT (waits for one\n"
    "                   telnet caller), tcp-listen:HOST:PORT (the same in raw bytes),\n"
    "                   telnet-connect:HOST:PORT, tcp-connect:HOST:PORT, pty, loopback or a\n"
    "                   device such as /dev/ttyS0; only show opens the port\n"
    "  NO_COLOR         set: the local screen gets plain text, as when it is no terminal\n"
    "  KOVA_DRIVE_<X>   host directory that stands for DOS drive X:\n"
    "\n"
    "Exit status: 0 done, 1 fatal error, 2 a file operation was refused, 3 acquire or hold gave\n"
    "up, 6 the caller hung up during show, 64 usage error; hold otherwise exits with\n"
    "COMMAND's status.\n";

// Both views point at string literals, so the table owns no text and HelpText may return a view
// that outlives the call.
struct CommandHelp {
  std::string_view name;
  std::string_view text;
};

// serve and who have no entry here because RunKovaLine passes them on, with their own --help,
// before it looks for help.
const CommandHelp kCommandHelp[] = {
    {"show",
     "Usage: kova-line LINE show FILE [--terminal ansi|raw|none]\n"
     "\n"
     "Shows the text of FILE to the caller on line LINE and on the local console. The\n"
     "board's colour codes (byte 3 and a code character) become ANSI colour sequences,\n"
     "raw two-byte codes or nothing, after --terminal (ansi by default), and each line\n"
     "ends in CR LF after its text. On a line above 0 the port is opened from the\n"
     "line's record in channels.cfg, on the wire that KOVA_COM<port> sets, and closed\n"
     "after; line 0 shows on the local console alone. FILE is read before any caller\n"
     "is answered, so a missing FILE is exit status 2 with no call made; a caller who\n"
     "hangs up before the end makes it exit 6.\n"},
    {"log",
     "Usage: kova-line LINE log TEXT...\n"
     "\n"
     "Appends CH, the line number and TEXT (its words joined by blanks) as one line to\n"
     "the board log bbs.log in the network files directory. CR, LF, NUL, code 26 and\n"
     "escape in TEXT become blanks, so TEXT is always one line; the board's colour\n"
     "codes stay whole.\n"},
    {"netlog",
     "Usage: kova-line LINE netlog TEXT...\n"
     "\n"
     "The same line as log writes, in the network log network.log.\n"},
    {"caller",
     "Usage: kova-line LINE caller FLAG NUMBER WIDE SHORT TAIL\n"
     "\n"
     "Appends an entry for call NUMBER to the callers list CALLERS.LST in the network\n"
     "files directory and a copy to bbs.log: the number's last seven digits, @ before\n"
     "SHORT when FLAG is N and # for any other FLAG, SHORT filled to at least 9\n"
     "columns, WIDE cut or filled to 30, the line and the time, then TAIL, with the\n"
     "board's colour codes between them. The three texts keep their own colour codes\n"
     "and lose line breaks and escapes as the TEXT of log does.\n"},
    {"acquire",
     "Usage: kova-line LINE acquire MASK\n"
     "\n"
     "Claims the shared resources of MASK (1 to 255, one bit each) for line LINE in\n"
     "control.dat: sets the line's bits, then reads every other line's record, and\n"
     "withdraws and tries again after a pause of 0 to 4 seconds while another line\n"
     "holds one of them; after the third try the caller is asked to wait. After 24\n"
     "tries (about 45 seconds) it gives up with exit status 3. The claim stays until\n"
     "release, even when the program that made it has ended; hold ties a claim to one\n"
     "command instead.\n"},
    {"release",
     "Usage: kova-line LINE release MASK\n"
     "\n"
     "Lets go of the shared resources of MASK (1 to 255) that line LINE holds in\n"
     "control.dat.\n"},
    {"hold",
     "Usage: kova-line LINE hold MASK -- COMMAND [ARG]...\n"
     "\n"
     "Claims MASK as acquire does, runs COMMAND with its arguments (no shell), releases\n"
     "and exits with COMMAND's status; when the claim gives up, COMMAND does not run\n"
     "and the status is 3. The claim lives only as long as hold: if hold is killed,\n"
     "COMMAND is ended with it, and the next line that meets the claim finds it stale,\n"
     "clears it and says so in bbs.log. An interrupt from the terminal (Ctrl-C) goes\n"
     "to COMMAND; hold waits for it to end and releases before it exits.\n"},
};

// The help of the first command named among the words, or the program's.
std::string_view HelpText(const std::vector<std::string>& words) {
  // The words are the outer loop, so the order on the command line decides and not the order of
  // the table: "1 log show --help" gives the help of log.
  for (const std::string& word : words) {
    for (const CommandHelp& help : kCommandHelp) {
      if (help.name == word) return help.text;
    }
  }
  return kUsage;
}

using toolkit::UsageError;

// What ParseArguments has accepted: node is 0 to 32767, the operands have the count and ranges
// that the command needs, and held_command is filled for hold alone.
struct Request {
  std::int16_t node = 0;
  std::string command;
  std::vector<std::string> operands;
  std::vector<std::string> held_command;  // hold: what runs after "--", word for word
  std::int16_t terminal_mode = line::kTerminalAnsi;
};

// Gives a number only when the whole text is one. "12" and "-1" pass; "1x", "+1", " 1", the empty
// text and a value too big for a long give nothing.
std::optional<long> WholeNumber(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is not a digit, so "1x" would
  // pass as 1 if end were not compared with the end of the text.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return value;
}

// Puts one blank between words, whatever stood between them on the command line: "Sysop",
// "checked", "in" become "Sysop checked in". A from at or past the end gives an empty text.
std::string Joined(const std::vector<std::string>& words, std::size_t from = 0) {
  std::string text;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) text += " ";
    text += words[i];
  }
  return text;
}

// Works in two passes: the loop takes the options out and gathers the other words, then the words
// are read by position as line, command and operands. So --terminal may stand before, between or
// after them, and is taken out of the TEXT of log as well.
Request ParseArguments(const std::vector<std::string>& arguments) {
  Request request;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // "--" ends the reading only once hold is the second word. In "1 hold -- true" the mask is
    // therefore missing and is reported as such; in "1 log -- x" the dashes are part of the text.
    if (argument == "--" && words.size() >= 2 && words[1] == "hold") {
      // Copied from the raw arguments without looking at them, so a --terminal that belongs to
      // COMMAND reaches it untouched.
      request.held_command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  arguments.end());
      break;
    }
    if (argument == "--terminal" || argument.rfind("--terminal=", 0) == 0) {
      std::string mode;
      if (argument == "--terminal") {
        // Without this check, the step to the next argument would read past the end of the list
        // when --terminal comes last.
        if (i + 1 == arguments.size()) throw UsageError{"--terminal needs ansi, raw or none"};
        mode = arguments[++i];
      } else {
        mode = argument.substr(std::string("--terminal=").size());
      }
      if (mode == "ansi") {
        request.terminal_mode = line::kTerminalAnsi;
      } else if (mode == "raw") {
        request.terminal_mode = line::kTerminalRaw;
      } else if (mode == "none") {
        request.terminal_mode = line::kTerminalNone;
      } else {
        throw UsageError{"unknown terminal \"" + mode + "\"; use ansi, raw or none"};
      }
      continue;
    }
    // A leading dash is refused only while the line number or the command is still to come; after
    // that "-x" is an ordinary operand. A negative number gets through here so that "-1" is
    // reported as a bad line number and not as an unknown option.
    if (argument.size() > 1 && argument[0] == '-' && !WholeNumber(argument) && words.size() < 2) {
      throw UsageError{"unknown option " + argument};
    }
    words.push_back(argument);
  }
  if (words.empty()) throw UsageError{"the line number is missing"};
  std::optional<long> node = WholeNumber(words[0]);
  // The upper limit is the largest value of the 16-bit node, so the cast below cannot change the
  // number.
  if (!node || *node < 0 || *node > 32767) {
    throw UsageError{"the line number must be a whole number from 0 up, not \"" + words[0] + "\""};
  }
  request.node = static_cast<std::int16_t>(*node);
  if (words.size() < 2) throw UsageError{"the command is missing"};
  request.command = words[1];
  request.operands.assign(words.begin() + 2, words.end());

  // The checks from here on are what RunCommand and Serve rely on when they index the operands and
  // dereference WholeNumber. A new command needs its count and ranges checked here too.
  const std::size_t count = request.operands.size();
  const std::string& command = request.command;
  if (command == "show") {
    if (count != 1) throw UsageError{"show takes one FILE"};
  } else if (command == "log" || command == "netlog") {
    if (count == 0) throw UsageError{command + " needs the TEXT to write"};
  } else if (command == "caller") {
    if (count != 5) throw UsageError{"caller takes FLAG NUMBER WIDE SHORT TAIL"};
    std::optional<long> number = WholeNumber(request.operands[1]);
    // Compared while the value is still a long, because AddCallerEntry is given 32 bits; a larger
    // number would be changed by the cast in RunCommand without a word.
    if (!number || *number < INT32_MIN || *number > INT32_MAX) {
      throw UsageError{"the call NUMBER must be a whole number, not \"" + request.operands[1] +
                       "\""};
    }
  } else if (command == "acquire" || command == "release" || command == "hold") {
    // The count is tested first, so operands[0] is not read when there is none. No mask, two masks
    // and a mask that is not a number all end in the same message.
    std::optional<long> mask = count == 1 ? WholeNumber(request.operands[0]) : std::nullopt;
    // Eight resources, one bit each: mask 5 is bits 0 and 2, and 255 is all eight.
    if (!mask || *mask < 1 || *mask > 255) {
      throw UsageError{command + " takes one MASK from 1 to 255 (resource bits 0 to 7)"};
    }
    // Both "hold 1" and "hold 1 --" leave held_command empty and are refused here, before anything
    // is claimed.
    if (command == "hold" && request.held_command.empty()) {
      throw UsageError{"hold takes MASK -- COMMAND"};
    }
  } else {
    throw UsageError{"unknown command \"" + command + "\""};
  }
  return request;
}

// The text of a file as lines for the caller, each ended by CR LF: the file's lines end at
// CR LF, CR or LF, and code 26 ends the text.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string current;
  // True when the text so far ends in characters with no line end after them. It keeps "a\r\n" at
  // one line instead of "a" and an empty one, while "a\nb" still gives its unended "b".
  bool pending = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1a') break;
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line. The
      // other way round, LF CR is two line ends.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(std::move(current));
      // A string that was moved from has an unspecified value, so it is cleared before the next
      // line is gathered.
      current.clear();
      pending = false;
      continue;
    }
    current.push_back(c);
    pending = true;
  }
  if (pending) lines.push_back(std::move(current));
  return lines;
}

// The file to show, read whole before any caller is answered: a missing file is an error that
// no caller ever sees.
std::string ReadShownFile(toolkit::Files& files, const std::string& name) {
  // Turns the DOS name into a path on the host; HELLO.TXT finds a file called hello.txt this way.
  std::filesystem::path host = files.HostPath(name, "open");
  std::string bytes;
  // The error is tested for true, so an empty file is no failure: it comes back as an empty text
  // and shows no lines.
  if (auto error = files.Host().TryReadWhole(host, bytes)) {
    std::string reason =
        error == std::errc::no_such_file_or_directory ? "there is no such file" : error.message();
    // The exception ends the run with kExitFileError, and its message carries the name as it was
    // typed.
    throw toolkit::FileError::Refused("open", name, host.string(), reason, "to show");
  }
  return bytes;
}

// Shows the file to the caller on the line's port (and on the local console). Each line's text
// goes out first and its end after it, so that a colour mark at the end of a line never takes
// the line end as its code character.
int ShowToCaller(line::Line& line, const std::string& name, LineOutside& outside) {
  std::string bytes = ReadShownFile(line.files, name);
  pc::MachineOptions options;
  // What the machine writes by teletype goes to the local console one character at a time. The
  // lambda refers to line, which Serve keeps alive for longer than the machine.
  options.teletype = [&line](char c) { line.console.Write(std::string_view(&c, 1)); };
  pc::Machine machine(outside.paths, outside.file_system, outside.clock, options);
  line::PortHooks hooks = line::PortHooksFor(line);
  hooks.environment = outside.environment;
  line::Port port(machine, line.files, outside.clock, hooks);
  // This lambda refers to machine, which lives only as long as this call, so line.ReleaseTimeSlice
  // must not be called once ShowToCaller has returned.
  line.ReleaseTimeSlice = [&machine] { line::ReleaseTimeSlice(machine); };
  // Locals are destroyed in reverse order: caller first, then opened, then port and machine. Keep
  // the declarations in this order, since each one refers to those above it.
  line::OpenedPort opened(port, line::PortSetupFor(line));
  line::CallerOnPort caller(port);
  // line holds a bare pointer to a local object, which is why it is set back to null after the
  // loop, before caller goes out of scope.
  line.caller = &caller;
  for (const std::string& text : TextLines(bytes)) {
    line::ShowText(line, text);
    line::ShowText(line, "\r\n");
  }
  line.caller = nullptr;
  // The loop has no exit of its own for a hang-up; the port's mark is looked at once, after the
  // last line. The value is read before the destructors run, so while the port is still open.
  return port.CarrierLostHandled != 0 ? toolkit::kExitHungUp : toolkit::kExitDone;
}

// The commands that need no caller: they never open the line's port.
int RunCommand(line::Line& line, const Request& request) {
  // Relies on ParseArguments for the number of operands and for their being numbers: the
  // WholeNumber results below are dereferenced without a test.
  const std::vector<std::string>& operands = request.operands;
  if (request.command == "log") {
    line::WriteBbsLog(line, Joined(operands));
  } else if (request.command == "netlog") {
    line::WriteNetworkLog(line, Joined(operands));
  } else if (request.command == "caller") {
    line::AddCallerEntry(line, operands[0], static_cast<std::int32_t>(*WholeNumber(operands[1])),
                         operands[2], operands[3], operands[4]);
  } else if (request.command == "acquire") {
    auto mask = static_cast<std::int16_t>(*WholeNumber(operands[0]));
    // Nothing releases the claim here on success: it outlasts the process until a release command
    // for the same line.
    if (!line::AcquireResource(line, mask)) return toolkit::kExitGaveUp;
  } else if (request.command == "hold") {
    // Unlike acquire, the claim is tied to this object and so to this process. held() is false
    // when the claim gave up, and then the command must not run.
    line::ResourceHold hold(line, static_cast<std::int16_t>(*WholeNumber(operands[0])));
    if (!hold.held()) return toolkit::kExitGaveUp;
    // Waits for the command to end and gives its status. The release comes after it, so the
    // resource is held for the whole run, and the status is kept until the release is done.
    int status = platform::RunTiedProgram(request.held_command);
    hold.Release();
    return status;
  } else if (request.command == "release") {
    line::ReleaseResource(line, static_cast<std::int16_t>(*WholeNumber(operands[0])));
  }
  return toolkit::kExitDone;
}

int Serve(const Request& request, const std::vector<std::string>& arguments, LineOutside& outside,
          toolkit::Files& files) {
  std::filesystem::path settings = files.HostPath("syspaths.cfg", "open");
  // Looked for before any settings are loaded, so a run from the wrong directory ends with this
  // message and leaves no log file there.
  if (!files.Host().Opens(settings)) {
    throw toolkit::Fatal("*** Fatal Error - syspaths.cfg is not in " +
                         outside.paths.StartDirectory().string() +
                         ": run from the board's main directory ***");
  }
  line::Line line(files, outside.console);
  line.NodeNumber = request.node;
  // The words of the whole run joined again, with the line number, the options and the command of
  // hold among them.
  line.command_tail = Joined(arguments);
  line.TerminalMode = request.terminal_mode;
  line::LoadBoardSettings(line);
  line::LoadSystemPaths(line);
  if (line.NodeNumber > line::LineCount(line.board)) {
    throw toolkit::Fatal("*** Fatal Error - line " + std::to_string(line.NodeNumber) +
                         " is not a line of this board: main.cfg gives " +
                         std::to_string(line::LineCount(line.board)) + " lines ***");
  }
  line::OpenLocalConsole(line);
  // show is the one command here that opens the line's port; the others go to RunCommand.
  if (request.command == "show") return ShowToCaller(line, request.operands[0], outside);
  return RunCommand(line, request);
}

}  // namespace

int RunKovaLine(const std::vector<std::string>& arguments, LineOutside& outside) {
  // serve and who count only as the first word, where the other commands have their line number.
  // They run outside RunProgram below, so errors have to be dealt with on their side.
  if (!arguments.empty() && arguments[0] == "serve") {
    return RunKovaLineServe({arguments.begin() + 1, arguments.end()}, outside);
  }
  if (!arguments.empty() && arguments[0] == "who") {
    return RunKovaLineWho({arguments.begin() + 1, arguments.end()}, outside);
  }
  // The options end where the COMMAND of hold begins: a --help after "--" is COMMAND's own.
  const std::vector<std::string> own(arguments.begin(),
                                     std::find(arguments.begin(), arguments.end(), "--"));
  // The first match wins, and help beats the command itself: "1 log --help" prints the help of log
  // and writes nothing to the log.
  for (const auto& argument : own) {
    if (argument == "--help" || argument == "-h") {
      outside.out << HelpText(own);
      return toolkit::kExitDone;
    }
    if (argument == "--version") {
      outside.out << toolkit::VersionText(kIdentity);
      return toolkit::kExitDone;
    }
  }
  // Turns what is thrown inside into a message on outside.errors and an exit status; a UsageError,
  // for one, ends as kExitUsage.
  return toolkit::RunProgram({"kova-line", outside.errors}, [&] {
    // Takes the full arguments and not own, which stops before "--" and so lacks the command that
    // hold is to run.
    Request request = ParseArguments(arguments);
    toolkit::Files files(outside.file_system, outside.paths, outside.clock, kIdentity.short_name);
    return Serve(request, arguments, outside, files);
  });
}

}  // namespace apps
