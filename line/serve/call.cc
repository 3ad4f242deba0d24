#include "line/serve/call.h"

#include <array>

#include "line/serve/caller_text.h"
#include "line/serve/serve_options.h"
#include "line/wire_setting.h"
#include "pc/descriptor_wire.h"
#include "pc/window_reports.h"
#include "platform/child_process.h"

namespace line::serve {

namespace {

using Instant = CallerConnection::Instant;
using std::chrono::milliseconds;

// How long a caller may take to sign in and ask for a terminal: long enough to type a
// password, short enough that connections that never sign in soon make room.
constexpr auto kSetUpTime = std::chrono::seconds(30);
// How long a program has to notice its caller is gone and end by itself, and how long what it
// left running has after being asked to end.
constexpr auto kHangUpPatience = std::chrono::seconds(5);
constexpr auto kGroupPatience = milliseconds(2000);
// How long the last output of an ended program and the last words to the caller may take.
constexpr auto kLastWordsTime = std::chrono::seconds(2);

// kProgramEnded means the process is over; kProgramHungUp means its end of the connection closed
// or failed without the process being seen to end, so it may still be running.
enum class Ending { kProgramEnded, kProgramHungUp, kCallerHungUp, kIdle, kServerStopped };

// A text shorter than the prefix compares unequal, so it needs no length check.
bool Starts(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Passes the caller's bytes to the program and the program's to the caller until one of
// them ends or the call is ended.
class Relay {
 public:
  Relay(CallerConnection& caller, CallerCharset& charset, pc::WindowReporter& window, int program,
        const platform::ChildProcess& child, const CallSettings& settings,
        const CallControl& control)
      : caller_(caller),
        charset_(charset),
        window_(window),
        program_(program),
        child_(child),
        settings_(settings),
        control_(control) {}

  Ending Run() {
    auto last_input = settings_.clock.Steady();
    bool window_waits = ReportWindow();
    // What the caller typed while the call was set up goes first; no event of the network
    // would bring it.
    std::string typed_early;
    if (!caller_.Pump(typed_early, InputRoom())) return Ending::kCallerHungUp;
    charset_.ToProgram(typed_early, to_program_);
    for (;;) {
      // A connection the caller's side ended on an error may already be closed.
      if (caller_.fd() < 0) return Ending::kCallerHungUp;
      // The caller hanging up is seen at once, also while their input waits for the program
      // and the program's output waits for them.
      std::array<platform::Watch, 5> watches{
          platform::Watch{caller_.fd(), InputRoom() > 0, caller_.WantsToSend(), true},
          platform::Watch{program_, ProgramRoom() > 0, !to_program_.empty()},
          platform::Watch{child_.ended_fd(), true}, platform::Watch{control_.hang_up.fd(), true},
          platform::Watch{window_waits ? window_.fd() : -1, false, window_waits}};
      std::error_code failed = settings_.idle_limit.count() > 0
                                   ? platform::WaitFor(watches, settings_.clock,
                                                       last_input + settings_.idle_limit)
                                   : platform::WaitFor(watches, milliseconds(-1));
      if (failed) return Ending::kCallerHungUp;
      const auto& [from_caller, program, ended, hang_up, window] = watches;
      if (hang_up.readable) return Ending::kServerStopped;
      std::size_t wrote = 0;
      if (!to_program_.empty() && !platform::WriteSome(program_, to_program_, wrote)) {
        to_program_.erase(0, wrote);
      }
      // Once the program has taken some, what the connection held back may come.
      if (from_caller.readable || from_caller.writable || from_caller.hung_up || wrote > 0) {
        std::string typed;
        if (!caller_.Pump(typed, InputRoom()) || from_caller.hung_up) {
          return Ending::kCallerHungUp;
        }
        if (!typed.empty()) last_input = settings_.clock.Steady();
        charset_.ToProgram(typed, to_program_);
      }
      window_waits = ReportWindow();
      if (program.hung_up && caller_.Room() == 0) return Ending::kProgramHungUp;
      if (program.readable || program.hung_up) {
        if (!PassProgramOutput())
          return ended.readable ? Ending::kProgramEnded : Ending::kProgramHungUp;
      }
      if (ended.readable) return Ending::kProgramEnded;
      if (settings_.idle_limit.count() > 0 &&
          settings_.clock.Steady() >= last_input + settings_.idle_limit) {
        return Ending::kIdle;
      }
    }
  }

  // What an ended program still had on its way to the caller.
  void Drain(Instant deadline) {
    while (settings_.clock.Steady() < deadline && caller_.fd() >= 0) {
      if (ProgramRoom() > 0) {
        if (!PassProgramOutput()) return;
        if (ProgramRoom() > 0) {
          std::array<platform::Watch, 1> watch{platform::Watch{program_, true}};
          if (platform::WaitFor(watch, settings_.clock, deadline) || !watch[0].readable)
            return;
          continue;
        }
      }
      std::array<platform::Watch, 1> watch{
          platform::Watch{caller_.fd(), true, caller_.WantsToSend()}};
      if (platform::WaitFor(watch, settings_.clock, deadline)) return;
      std::string ignored;
      if (!caller_.Pump(ignored, kMostUnread)) return;
    }
  }

 private:
  // The comparison keeps the unsigned subtraction from wrapping round. With 60000 bytes queued,
  // 65536 - 60000 leaves room for 5536.
  std::size_t InputRoom() const {
    return to_program_.size() < kMostUnread ? kMostUnread - to_program_.size() : 0;
  }

  // How many of the program's bytes the caller takes now, once in the caller's charset.
  std::size_t ProgramRoom() const { return charset_.ProgramBytesFor(caller_.Room()); }

  // False once the program's end of the connection is closed.
  bool PassProgramOutput() {
    // As much as the caller's side takes at once: fewer passes for a long screen or a file.
    std::array<char, 64 * 1024> buffer;
    std::size_t room = std::min(ProgramRoom(), buffer.size());
    if (room == 0) return true;
    std::size_t got = 0;
    std::error_code error = platform::ReadSome(program_, buffer.data(), room, got);
    if (error == std::errc::resource_unavailable_try_again) return true;
    if (error || got == 0) return false;
    converted_.clear();
    charset_.ToCaller(std::string_view(buffer.data(), got), converted_);
    caller_.Send(converted_);
    return true;
  }

  // The caller's window as the program is told it: the size the call starts with, and each
  // change as soon as the caller's side has it.
  bool ReportWindow() {
    const CallerFacts& facts = caller_.facts();
    if (facts.columns > 0 && facts.rows > 0) window_.Report({facts.columns, facts.rows});
    return window_.Flush();
  }

  CallerConnection& caller_;
  CallerCharset& charset_;
  pc::WindowReporter& window_;
  int program_;
  const platform::ChildProcess& child_;
  const CallSettings& settings_;
  const CallControl& control_;
  std::string to_program_;
  std::string converted_;
};

// `by_itself`: the program ended without being told to.
std::string HowItEnded(Ending ending, bool by_itself, const platform::ProgramEnding& program,
                       const CallSettings& settings, const std::string& fault) {
  std::string status = program.Describe();
  switch (ending) {
    case Ending::kProgramEnded:
    case Ending::kProgramHungUp:
      return by_itself ? "program ended, " + status : "program hung up and was ended, " + status;
    case Ending::kCallerHungUp:
      if (!fault.empty()) return "caller cut off, " + fault + ", program " + status;
      return "caller hung up, program " + status;
    case Ending::kIdle: {
      long minutes = static_cast<long>(settings.idle_limit.count() / 60000);
      return "idle " + (minutes > 0 ? std::to_string(minutes) + " min" : std::string("too long")) +
             ", hung up, program " + status;
    }
    case Ending::kServerStopped:
      return "server stopped, hung up, program " + status;
  }
  return status;
}

static_assert(kLineLockDescriptor == pc::kCallerWindowDescriptor + 1,
              "the lock is handed down after the caller and the window reports");

// The lowest line free here whose lock no other program holds, with its lock in `lock` (none
// when the server keeps no locks). A line held elsewhere is passed over, and the operator
// told who holds it.
std::unique_ptr<TakenLine> ClaimFreeLine(const CallSettings& settings, LineLock& lock) {
  std::vector<std::unique_ptr<TakenLine>> held_elsewhere;  // given back when this returns
  for (;;) {
    std::optional<std::int16_t> free_line = settings.lines.Take();
    if (!free_line) return nullptr;
    auto taken = std::make_unique<TakenLine>(settings.lines, *free_line);
    auto files = settings.lock_of_line.find(*free_line);
    if (files == settings.lock_of_line.end() || !settings.line_records) return taken;
    bool by_hand_down = false;
    std::error_code error =
        LineLock::Take(files->second, std::nullopt, settings.clock, lock, by_hand_down);
    if (!error) return taken;
    std::string why = error.message();
    if (error == std::errc::resource_unavailable_try_again) {
      std::error_code unread;
      std::optional<LineHolder> holder =
          LineHeldBy(*settings.line_records, files->second, unread);
      why = "served by another program (" +
            (holder ? DescribeHolder(*holder) : std::string("its lock is held")) + ")";
    }
    settings.note("line " + std::to_string(*free_line) + " passed over: " + why);
    held_elsewhere.push_back(std::move(taken));
  }
}

}  // namespace

std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& base, int port,
                                            const CallerFacts& caller) {
  std::vector<std::string> environment;
  const std::string wire = line::WireVariable(port) + "=";
  for (const std::string& entry : base) {
    if (Starts(entry, "KOVA_CALLER_") || Starts(entry, wire) ||
        Starts(entry, std::string(kLineLockVariable) + "=")) {
      continue;
    }
    environment.push_back(entry);
  }
  environment.push_back(wire + "fd:" + std::to_string(kCallerDescriptor));
  environment.push_back("KOVA_CALLER_ADDRESS=" + caller.address);
  environment.push_back("KOVA_CALLER_PROTOCOL=" + caller.protocol);
  environment.push_back(std::string("KOVA_CALLER_CHARSET=") +
                        CharsetName(caller.charset.value_or(Charset::kCp437)));
  using namespace std::string_literals;
  if (std::string user = CleanCallerText(caller.user); !user.empty()) {
    environment.push_back("KOVA_CALLER_USER=" + user);
  }
  if (std::string terminal = CleanCallerText(caller.terminal); !terminal.empty()) {
    environment.push_back(pc::kCallerTerminalVariable + "="s + terminal);
  }
  environment.push_back(pc::kCallerWindowVariable + "=fd:"s +
                        std::to_string(pc::kCallerWindowDescriptor));
  if (caller.columns > 0 && caller.rows > 0) {
    environment.push_back(pc::kCallerColumnsVariable + "="s + std::to_string(caller.columns));
    environment.push_back(pc::kCallerRowsVariable + "="s + std::to_string(caller.rows));
  }
  return environment;
}

void RunCall(CallerConnection& caller, const CallSettings& settings, CallControl& control) {
  const std::string who = caller.facts().protocol + " caller " + caller.facts().address;
  if (!caller.SetUp(settings.clock.Steady() + kSetUpTime, control.hang_up.fd())) {
    std::string fault = caller.Fault();
    if (!caller.Served()) {
      settings.note(who + (fault.empty() ? " left before the call was set up"
                                         : " cut off before the call was set up: " + fault));
    }
    caller.HangUp(settings.clock.Steady() + kLastWordsTime, 1);
    return;
  }
  control.on_line = true;
  if (settings.signed_in) settings.signed_in(caller.facts().address);
  CallerFacts facts = caller.facts();
  facts.charset = settings.charset.value_or(facts.charset.value_or(Charset::kCp437));
  CallerCharset charset(*facts.charset);
  LineLock lock;
  std::unique_ptr<TakenLine> taken = ClaimFreeLine(settings, lock);
  if (!taken) {
    settings.note(who + ": all lines are busy");
    caller.Send(kBusyText);
    caller.HangUp(settings.clock.Steady() + kLastWordsTime, 1);
    return;
  }
  const std::int16_t line = taken->number();
  const std::string start = settings.now_text();
  // The line is let go before its call goes into the log, so that whoever reads the call's
  // end there finds the line free.
  auto log = [&](const std::string& how) {
    lock.Release();
    taken.reset();
    std::string end = settings.now_text();
    settings.log_call(line, caller.facts().address + " " + caller.facts().protocol + " " + start +
                                "-" + end.substr(end.find(' ') + 1) + " " + how);
  };

  platform::FileDescriptor ours, theirs, window_ours, window_theirs;
  platform::ChildProcess child;
  std::error_code failed = platform::ConnectedPair(ours, theirs);
  if (!failed) failed = platform::ConnectedPair(window_ours, window_theirs);
  if (!failed) {
    platform::ProgramStart program;
    program.arguments = ProgramForLine(settings.program, line);
    program.environment =
        ProgramEnvironment(settings.environment, settings.port_of_line.at(line), facts);
    program.handed = {theirs.get(), window_theirs.get()};
    if (lock.held()) {
      // The program takes the line's lock through this copy, as the one that holds it.
      program.environment.push_back(std::string(kLineLockVariable) + "=fd:" +
                                    std::to_string(kLineLockDescriptor));
      program.handed.push_back(lock.fd());
    }
    program.handed_as = kCallerDescriptor;
    failed = platform::ChildProcess::Start(program, child);
    theirs.Reset();
    window_theirs.Reset();
  }
  if (failed) {
    settings.note("line " + std::to_string(line) +
                  ": the line program did not start: " + failed.message());
    caller.Send("The board cannot answer now, please call again later.\r\n");
    caller.HangUp(settings.clock.Steady() + kLastWordsTime, 1);
    log("program did not start: " + failed.message());
    return;
  }

  if (lock.held() && settings.line_records) {
    LineHolder holder;
    holder.pid = child.pid();
    for (const std::string& word : ProgramForLine(settings.program, line)) {
      holder.program += (holder.program.empty() ? "" : " ") + word;
    }
    holder.protocol = facts.protocol;
    holder.address = facts.address;
    holder.user = CleanCallerText(facts.user);
    holder.since = start;
    if (std::error_code error = lock.Record(*settings.line_records, holder)) {
      settings.note("line " + std::to_string(line) + ": cannot write who is on it: " +
                    error.message());
    }
  }

  pc::WindowReporter window(window_ours.get());
  Relay relay(caller, charset, window, ours.get(), child, settings, control);
  Ending ending = relay.Run();
  platform::ProgramEnding program_ending;
  if (ending == Ending::kProgramEnded || ending == Ending::kProgramHungUp) {
    relay.Drain(settings.clock.Steady() + kLastWordsTime);
  } else {
    if (ending == Ending::kIdle) caller.Send("\r\nNo key pressed for too long: hanging up.\r\n");
    if (ending == Ending::kServerStopped) {
      caller.Send("\r\nThe board is closing now, please call again later.\r\n");
    }
  }
  // The program's carrier drops (and its window reports end); it has a moment to end by itself
  // before its group is ended.
  ours.Reset();
  window_ours.Reset();
  std::array<platform::Watch, 1> ended{platform::Watch{child.ended_fd(), true}};
  platform::WaitFor(ended, settings.clock, settings.clock.Steady() + kHangUpPatience);
  bool by_itself = child.HasEnded() && !child.GroupHasOthers();
  program_ending = child.EndAndReap(settings.clock, kGroupPatience);
  caller.HangUp(settings.clock.Steady() + kLastWordsTime, program_ending.ExitStatus());
  std::string fault = caller.Fault();
  if (!fault.empty())
    settings.note(who + " on line " + std::to_string(line) + " cut off: " + fault);
  log(HowItEnded(ending, by_itself, program_ending, settings, fault));
}

}  // namespace line::serve
