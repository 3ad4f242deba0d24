/*
 * Keeps one program at a time on a line with a byte lock, and describes the holder in a text
 * record beside it. A program takes the lock first and then writes its record; a reader asks the
 * lock first and opens the record only when the lock is held. Writing and parsing share their
 * field names, so a name changed in one must change in the other.
 */
#include "line/line_lock.h"

#include <sstream>

namespace line {

namespace {

// The lock is on a byte of its own file, which holds nothing else.
constexpr std::int64_t kLockByte = 0;

// A value keeps to one line of the record.
std::string OneLine(const std::string& value) {
  std::string line;
  // Each line-end character becomes a blank, so a value cannot begin a field of its own: "ev\nil"
  // is written as "ev il".
  for (char c : value) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

}  // namespace

std::string LineHolderText(const LineHolder& holder) {
  return "pid=" + std::to_string(holder.pid) + "\nprogram=" + OneLine(holder.program) +
         "\nprotocol=" + OneLine(holder.protocol) + "\naddress=" + OneLine(holder.address) +
         "\nuser=" + OneLine(holder.user) + "\nsince=" + OneLine(holder.since) + "\n";
}

LineHolder ParseLineHolder(const std::string& text) {
  LineHolder holder;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first "=", so a value may hold more of them. When a name comes twice, the
    // later line wins.
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "pid") {
      // Text that does not start with a number gives 0, which DescribeHolder words as "a program".
      holder.pid = std::atoi(value.c_str());
    } else if (name == "program") {
      holder.program = value;
    } else if (name == "protocol") {
      holder.protocol = value;
    } else if (name == "address") {
      holder.address = value;
    } else if (name == "user") {
      holder.user = value;
    } else if (name == "since") {
      holder.since = value;
    }
  }
  return holder;
}

std::string DescribeHolder(const LineHolder& holder) {
  std::string text = holder.pid > 0 ? "pid " + std::to_string(holder.pid) : "a program";
  if (!holder.program.empty()) text += ", " + holder.program;
  if (!holder.protocol.empty()) text += ", " + holder.protocol;
  if (!holder.address.empty()) text += " " + holder.address;
  if (!holder.user.empty()) text += " (" + holder.user + ")";
  return text;
}

LineLockFiles LineLockFilesOf(toolkit::Files& files, const std::string& control_directory,
                              int line) {
  std::string name = control_directory + "line" + std::to_string(line);
  return {files.SpelledHostPath(name + ".lck", "lock"),
          files.SpelledHostPath(name + ".who", "write")};
}

std::error_code LineLock::Take(const LineLockFiles& files, std::optional<int> handed,
                               const platform::Clock& clock, LineLock& lock,
                               bool& by_hand_down) {
  by_hand_down = false;
  std::error_code error;
  platform::ByteLock taken;
  if (handed) {
    taken = platform::ByteLock::TakeThrough(*handed, files.lock, kLockByte, error);
    by_hand_down = taken.held();
    // A descriptor of some other file is no lock: the line is taken as by any program.
    if (error == std::errc::invalid_argument) error.clear();
  }
  // Reached with no error when nothing was handed down or the descriptor did not fit; any other
  // failure above skips this attempt and is returned.
  if (!taken.held() && !error) {
    taken = platform::ByteLock::Take(files.lock, kLockByte, platform::LockKind::kExclusive,
                                     std::chrono::milliseconds(0), clock, error);
  }
  // With a waiting time of zero, a timeout means that the byte is held elsewhere.
  if (error == std::errc::timed_out) return std::make_error_code(std::errc::resource_unavailable_try_again);
  if (error) return error;
  // The caller's lock changes only on success; a failed call leaves it as it was.
  lock.lock_ = std::move(taken);
  lock.files_ = files;
  return {};
}

std::error_code LineLock::Record(toolkit::HostFiles host, const LineHolder& holder) const {
  std::filesystem::path fresh = files_.record;
  fresh += "." + std::to_string(holder.pid) + ".new";
  std::string text = LineHolderText(holder);
  std::error_code error;
  platform::OpenOptions options;
  options.access = platform::Access::kWrite;
  options.create = true;
  options.truncate = true;
  options.no_follow = true;
  {
    std::optional<toolkit::HostFile> file = host.TryOpen(fresh, options, error);
    if (!file) return error;
    error = file->Platform().WriteAt(0, text);
  }
  // Runs after the block above has ended the file object's life, and only when the whole text was
  // written.
  if (!error) error = host.TryRename(fresh, files_.record, true);
  if (error) host.Discard(fresh);
  return error;
}

std::optional<LineHolder> LineHeldBy(toolkit::HostFiles host, const LineLockFiles& files,
                                     std::error_code& error) {
  bool locked = false;
  // A failed check gives nullopt too, so callers must look at the error before taking the line as
  // free.
  error = platform::ByteIsLocked(files.lock, kLockByte, locked);
  if (error || !locked) return std::nullopt;
  std::string text;
  // Held, but the holder has not written its record yet: it is still someone.
  if (host.TryReadWhole(files.record, text)) return LineHolder{};
  return ParseLineHolder(text);
}

}  // namespace line
