/*
 * Turns the command line into a QuorlOptions and holds the help text. ParseQuorlOptions goes
 * through the words from left to right; each sets a field or ends the parse with a UsageError, and
 * --wait also takes the word after it. Rules between options are checked after the loop, when the
 * order they were given in no longer matters. A missing NETWORKID= is not refused here: network
 * stays empty and RunQuorl reports it as a fatal error.
 */
#include "report/quorl_options.h"

#include <charconv>

#include "hostcfg/command_line.h"
#include "toolkit/program.h"

namespace report {

// The header's extern declaration gives this const array external linkage; without it the name
// would be local to this file. The text is written by hand, so a changed option, limit or exit
// status has to be changed here too.
const char kQuorlUsage[] =
    "Usage: quorl [-q] [--changes] [--wait SECONDS | --no-wait] NETWORKID=<n>\n"
    "       quorl --check NETWORKID=<n>\n"
    "\n"
    "Run from the KOVA board's main directory (where syspaths.cfg is). Writes quorl.txt, the\n"
    "report of which areas of network <n> this board and its client nodes carry, and the same\n"
    "as quorl.json, into the network's directory (the netdir= line of net.<n>), and ends with\n"
    "one summary line.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet                print nothing but errors (for cron)\n"
    "  --changes                  after the summary, what changed since the previous run's\n"
    "                             quorl.json; with -q only that, and nothing on a quiet night\n"
    "  --check                    read the board as a run would and write nothing: the drive\n"
    "                             mapping, every file the run reads, the counts it would report\n"
    "  --wait SECONDS             give up (status 5) when another run holds the network longer;\n"
    "                             without it a run waits for the other to end\n"
    "  --no-wait                  give up at once when another run holds the network\n"
    "  -h, --help                 this text\n"
    "  --version                  the program's name, version and release date\n"
    "\n"
    "Environment:\n"
    "  KOVA_DRIVE_<X>             host directory that stands for DOS drive X:\n"
    "  KOVA_NET0_TYPE_KEY         net.0 unscrambling constants, 0 to 255, decimal or 0x hex\n"
    "  KOVA_NET0_NAME_SUBTRAHEND\n"
    "  KOVA_NET0_NAME_KEY\n"
    "\n"
    "Exit status:\n"
    "  0    the report is written (--check: a run would write it)\n"
    "  1    a fault of the board or its settings; the message says which\n"
    "  2    the file system refused an operation on a named file\n"
    "  5    another run held the network beyond --wait or at --no-wait\n"
    "  64   the command line is wrong\n"
    "  130  stopped by Ctrl-C (128 plus the signal for kill and a closed terminal)\n"
    "A run that does not end with 0 leaves the previous quorl.txt and quorl.json as they were.\n";

namespace {

std::chrono::seconds WaitSeconds(const std::string& option, const std::string& text) {
  long seconds = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // A day is more than any report run takes; beyond it the number is a slip of the finger.
  constexpr long kLongestWait = 24 * 60 * 60;
  // The number must fill the whole text: "10s" stops from_chars early and is refused, as is "+5",
  // since from_chars takes no plus sign. "-5" parses and fails the range test; 86400 passes and
  // 86401 does not.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0 ||
      seconds > kLongestWait) {
    // An empty text gives "--wait needs a number of seconds from 0 to 86400"; "10s" gives the same
    // ending after --wait "10s" is not.
    throw toolkit::UsageError(option + " " + (text.empty() ? "needs" : "\"" + text + "\" is not") +
                              " a number of seconds from 0 to " + std::to_string(kLongestWait));
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

QuorlOptions ParseQuorlOptions(const std::vector<std::string>& arguments) {
  QuorlOptions options;
  // Shared by each spelling of the wait. It tests whether a value is present, not its size, so
  // --no-wait followed by --wait 5 is refused although the first stored zero.
  auto set_wait = [&](const std::string& option, std::chrono::seconds wait) {
    if (options.wait) throw toolkit::UsageError(option + ": the wait is given twice");
    options.wait = wait;
  };
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      // Returns at once: later words are not looked at and the --check rule below is skipped. A
      // wrong word before this one has already thrown.
      return options;
    }
    if (argument == "--version") {
      options.version = true;
      return options;
    }
    if (argument == "--quiet" || argument == "-q") {
      options.quiet = true;
    } else if (argument == "--check") {
      options.check = true;
    } else if (argument == "--changes") {
      options.changes = true;
    } else if (argument == "--no-wait") {
      // Zero and not an empty wait, which would mean waiting without end.
      set_wait(argument, std::chrono::seconds(0));
    } else if (argument == "--wait") {
      if (at + 1 == arguments.size()) throw toolkit::UsageError("--wait needs a number of seconds");
      // The next word is taken whatever it looks like, so "--wait --quiet" fails as a bad number
      // instead of setting quiet.
      set_wait(argument, WaitSeconds(argument, arguments[++at]));
    } else if (argument.starts_with("--wait=")) {
      // "--wait=" is seven characters long: "--wait=30" leaves "30", and "--wait=" alone leaves an
      // empty text, which WaitSeconds refuses.
      set_wait("--wait", WaitSeconds("--wait", argument.substr(7)));
    } else if (hostcfg::IsNetworkWord(argument)) {
      // A second one is refused even if it names the same network.
      if (options.network) throw toolkit::UsageError("NETWORKID= is given twice");
      options.network = hostcfg::NetworkNumber(argument);
    } else if (argument.starts_with("-")) {
      // Must come after the known options, since it matches any word with a leading dash.
      throw toolkit::UsageError("unknown option " + argument);
    } else {
      throw toolkit::UsageError("unexpected argument \"" + argument + "\"");
    }
  }
  // wait counts as given even when it is zero, so --no-wait is refused here as well. With both
  // kinds present the message names --changes; --quiet may go with --check.
  if (options.check && (options.changes || options.wait)) {
    throw toolkit::UsageError("--check writes nothing and waits for nobody: it takes no " +
                              std::string(options.changes ? "--changes" : "--wait or --no-wait"));
  }
  return options;
}

}  // namespace report
