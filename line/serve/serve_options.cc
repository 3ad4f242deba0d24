/*
 * Turns the words after "serve" into a ServeOptions and fills in the line number of the program to
 * start. The parser walks the words once, storing each option's value as it goes, and checks how
 * the options fit together only after the walk, since they may come in any order. The first
 * problem found ends the parse and is reported through the error string. The table of doors and
 * its lookup by Door serve both the option names and the final check that at least one door was
 * given.
 */
#include "line/serve/serve_options.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <sstream>

#include "pc/socket_wire.h"

namespace line::serve {

namespace {

// Longer than anyone waits, and short enough to count in milliseconds without overflow.
constexpr int kMostIdleMinutes = 7 * 24 * 60;    // a week
constexpr int kMostGraceSeconds = 24 * 60 * 60;  // a day

// The whole text has to be consumed, so "5m" and " 5" fail while "0.5" passes. from_chars also
// accepts "inf" and "nan", which is why the result must be finite.
std::optional<double> Number(const std::string& text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// Negative numbers pass here, so callers check the range themselves. Text too large for a long
// gives nothing.
std::optional<long> WholeNumber(const std::string& text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
  return value;
}

bool ParseAddress(const std::string& text, Address& address) {
  std::optional<pc::SocketAddress> parsed = pc::ParseSocketAddress(text);
  if (!parsed) return false;
  address.host = parsed->host;
  address.port = std::to_string(parsed->port);
  return true;
}

// A new kind of door must be added here as well as to both switches: without an entry its option
// is unknown, and in a switch it would fall through to websocket.
constexpr Door kDoors[] = {Door::kTelnet, Door::kSsh, Door::kRlogin, Door::kRaw,
                           Door::kWebSocket};

std::vector<Address>& Addresses(ServeOptions& options, Door door) {
  switch (door) {
    case Door::kTelnet:
      return options.telnet;
    case Door::kSsh:
      return options.ssh;
    case Door::kRlogin:
      return options.rlogin;
    case Door::kRaw:
      return options.raw;
    case Door::kWebSocket:
      break;
  }
  return options.websocket;
}

}  // namespace

const char* DoorName(Door door) {
  switch (door) {
    case Door::kTelnet:
      return "telnet";
    case Door::kSsh:
      return "ssh";
    case Door::kRlogin:
      return "rlogin";
    case Door::kRaw:
      return "raw";
    case Door::kWebSocket:
      break;
  }
  return "websocket";
}

// The cast only lets both uses share one switch: Addresses picks a member without writing to it,
// and the result is const again.
const std::vector<Address>& DoorAddresses(const ServeOptions& options, Door door) {
  return Addresses(const_cast<ServeOptions&>(options), door);
}

// After an error the returned options are only partly filled, so look at `error` before using
// them.
ServeOptions ParseServeOptions(const std::vector<std::string>& words, std::string& error) {
  ServeOptions options;
  error.clear();
  std::size_t i = 0;
  // Moves the shared index onto the value, so the loop's own ++i then lands on the next option.
  // The next word is taken whatever it looks like: "--telnet --ssh" tries "--ssh" as an address.
  auto value = [&](const std::string& option) -> std::optional<std::string> {
    if (i + 1 >= words.size()) {
      error = option + " needs a value";
      return std::nullopt;
    }
    return words[++i];
  };
  for (; i < words.size() && error.empty(); ++i) {
    const std::string& word = words[i];
    // Everything after "--" is kept untouched, so the program's own options are never read as
    // ours.
    if (word == "--") {
      options.program.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    std::optional<std::string> given;
    const Door* door = std::find_if(std::begin(kDoors), std::end(kDoors), [&word](Door d) {
      return word == std::string("--") + DoorName(d);
    });
    if (door != std::end(kDoors)) {
      if (!(given = value(word))) break;
      Address address;
      if (!ParseAddress(*given, address)) {
        error = word + " takes HOST:PORT with a port from 0 to 65535, not \"" + *given + "\"";
        break;
      }
      Addresses(options, *door).push_back(address);
    } else if (word == "--mailer") {
      if (!(given = value(word))) break;
      // A later --mailer replaces an earlier one, unlike the door options, which add up. The split
      // is at whitespace alone; quotes inside the value do not group words.
      options.mailer.clear();
      std::istringstream words_of(*given);
      for (std::string part; words_of >> part;) options.mailer.push_back(part);
      if (options.mailer.empty()) {
        error = "--mailer takes the mailer's command, as --mailer 'binkd -i /etc/binkd.conf'";
        break;
      }
    } else if (word == "--lines") {
      if (!(given = value(word))) break;
      std::size_t dash = given->find('-');
      // Without a dash, substr takes the whole text and the range is one line: "5" gives 5 to 5,
      // "1-8" gives 1 to 8. "-5" leaves the first part empty and is refused. The 32767 limit keeps
      // both casts to int16_t exact.
      std::optional<long> first = WholeNumber(given->substr(0, dash));
      std::optional<long> last =
          dash == std::string::npos ? first : WholeNumber(given->substr(dash + 1));
      if (!first || !last || *first < 1 || *last < *first || *last > 32767) {
        error = "--lines takes FIRST-LAST, line numbers from 1 up, not \"" + *given + "\"";
        break;
      }
      options.first_line = static_cast<std::int16_t>(*first);
      options.last_line = static_cast<std::int16_t>(*last);
    } else if (word == "--charset") {
      if (!(given = value(word))) break;
      if (*given == kCp437Name) {
        options.charset = Charset::kCp437;
      } else if (*given == kUtf8Name) {
        options.charset = Charset::kUtf8;
      } else if (*given == "auto") {
        // Undoes a charset set by an earlier --charset.
        options.charset.reset();
      } else {
        error = "--charset takes auto, cp437 or utf-8, not \"" + *given + "\"";
        break;
      }
    } else if (word == "--ssh-users") {
      if (!(given = value(word))) break;
      options.ssh_users = *given;
    } else if (word == "--idle" || word == "--grace") {
      if (!(given = value(word))) break;
      const bool idle = word == "--idle";
      // Fractions are allowed: "--idle 0.5" is thirty seconds.
      std::optional<double> number = Number(*given);
      if (!number || *number > (idle ? kMostIdleMinutes : kMostGraceSeconds)) {
        error = word + " takes a number of " +
                (idle ? "minutes from 0 to " + std::to_string(kMostIdleMinutes) + " (a week)"
                      : "seconds from 0 to " + std::to_string(kMostGraceSeconds) + " (a day)") +
                ", not \"" + *given + "\"";
        break;
      }
      (idle ? options.idle_minutes : options.grace_seconds) = *number;
    } else if (word == "--per-address" || word == "--per-minute") {
      if (!(given = value(word))) break;
      std::optional<long> number = WholeNumber(*given);
      if (!number || *number < 1 || *number > 100000) {
        error = word + " takes a whole number from 1 up, not \"" + *given + "\"";
        break;
      }
      (word == "--per-address" ? options.per_address : options.per_address_minute) =
          static_cast<int>(*number);
    } else {
      // No break is needed, as the loop's condition stops on a set error.
      error = "serve: unknown option \"" + word + "\" (the program comes after --)";
    }
  }
  // Returning here keeps the first error from being overwritten by the checks below.
  if (!error.empty()) return options;
  bool any_door = std::any_of(std::begin(kDoors), std::end(kDoors),
                              [&options](Door d) { return !Addresses(options, d).empty(); });
  if (!any_door) {
    error = "serve needs a door for callers: --telnet, --ssh, --rlogin, --raw or --websocket "
            "HOST:PORT";
  } else if (!options.mailer.empty() && options.telnet.empty() && options.raw.empty()) {
    error = "--mailer takes mailers from the telnet and raw ports: give --telnet or --raw too";
  } else if (options.program.empty()) {
    error = "serve needs the line program after --, as: -- kova-line {line} show WELCOME.ANS";
  } else if (!options.ssh_users.empty() && options.ssh.empty()) {
    error = "--ssh-users is for SSH callers: give --ssh HOST:PORT too";
  }
  return options;
}

std::vector<std::string> ProgramForLine(const std::vector<std::string>& program, int line_number) {
  const std::string mark = "{line}";
  const std::string number = std::to_string(line_number);
  std::vector<std::string> arguments;
  // Each argument is copied, so the template keeps its marks and can be used again for another
  // line.
  for (std::string argument : program) {
    for (std::size_t at = argument.find(mark); at != std::string::npos;
         at = argument.find(mark, at + number.size())) {
      argument.replace(at, mark.size(), number);
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace line::serve
