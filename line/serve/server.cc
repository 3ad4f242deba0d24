#include "line/serve/server.h"

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "line/board_setup.h"
#include "line/logs.h"
#include "line/port.h"
#include "line/serve/call.h"
#include "line/serve/caller_limits.h"
#include "line/serve/caller_page.h"
#include "line/serve/mailer_call.h"
#include "line/serve/rlogin_caller.h"
#include "line/serve/ssh_caller.h"
#include "line/serve/ssh_host_key.h"
#include "line/serve/telnet_caller.h"
#include "line/serve/websocket_caller.h"
#include "pc/machine.h"
#include "platform/child_process.h"
#include "platform/server_signals.h"
#include "toolkit/errors.h"

namespace line::serve {

namespace {

using Clock = platform::Clock;
using std::chrono::milliseconds;

// Connections of all callers together, signing in or on a line. Each call holds four
// descriptors (the caller, the program's connection, the program's end and a wake-up), so this
// many stay well within the usual 1024 a process may have.
constexpr int kMostConnections = 200;
// Callers taken from a listener in one turn, so that the other listener and the stop signal
// are not kept waiting by a flood.
constexpr int kMostAcceptsATurn = 64;
constexpr milliseconds kRestAfterRefusal(100);
// The operator is told of the refusals at most this often.
constexpr std::chrono::seconds kRefusalNotesApart(10);

toolkit::Fatal Refusal(const std::string& text) {
  return toolkit::Fatal("kova-line serve: " + text);
}

// The call's thread holds references to *caller and *control, so both live on the heap and keep
// their address when the struct moves into calls_. The thread must be joined before an entry goes:
// destroying a joinable std::thread ends the process.
struct ActiveCall {
  std::unique_ptr<CallerConnection> caller;
  std::unique_ptr<CallControl> control;
  std::thread thread;
};

class Server {
 public:
  Server(const ServeOptions& options, ServerOutside& outside)
      : options_(options),
        outside_(outside),
        board_(outside.files, outside.console),
        limits_(options.per_address, options.per_address_minute, kMostConnections),
        mailer_(outside.clock) {}

  // Whatever way the server ends, no call outlives it.
  ~Server() {
    // Every call is signalled before the first join, so they wind down side by side. The joins
    // come before any member is destroyed, as the threads use settings_, limits_ and finished_.
    for (ActiveCall& call : calls_) call.control->hang_up.Signal();
    for (ActiveCall& call : calls_) call.thread.join();
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void Run();

 private:
  void LoadBoard();
  void OpenSsh();
  std::filesystem::path UsersFile() const {
    return outside_.paths.StartDirectory() / options_.ssh_users;
  }
  // SIGHUP: the users file is read again for the callers from now on; a file that cannot be
  // read leaves the list as it was. The calls are not touched.
  void RereadUsers();
  void OpenListeners();
  void Note(std::string_view text);
  void Answer(platform::TcpListener& listener, Door door);
  void StartCall(platform::FileDescriptor connection, const std::string& address, Door door);
  void JoinFinished();
  // The refusals since the last note, one note an address, at most every 10 seconds.
  void NoteRefusals(bool now);

  const ServeOptions& options_;
  ServerOutside& outside_;
  line::Line board_;
  std::mutex board_mutex_;  // the board's files, written by every call
  std::mutex note_mutex_;
  std::unique_ptr<LineTable> lines_;
  std::unique_ptr<CallSettings> settings_;
  CallerLimits limits_;
  std::unique_ptr<SshFrontDoor> ssh_door_;
  std::string page_;  // what a browser gets at the WebSocket door's "/"
  MailerSettings mailer_;
  struct Listener {
    platform::TcpListener socket;
    Door door = Door::kTelnet;
  };
  std::vector<Listener> listeners_;
  platform::Wakeup finished_;
  std::list<ActiveCall> calls_;
  std::map<std::string, int> refused_;
  Clock::Instant refusals_noted_;
  Clock::Instant resting_until_;
  std::minstd_rand random_{std::random_device{}()};
  std::uniform_int_distribution<int> dice_{0, 99};
};

void Server::Note(std::string_view text) {
  std::lock_guard lock(note_mutex_);
  outside_.errors << "kova-line serve: " << text << std::endl;
}

void Server::LoadBoard() {
  std::filesystem::path settings = outside_.files.HostPath("syspaths.cfg", "open");
  std::int64_t size = 0;
  if (outside_.files.Host().TryMeasure(settings, size)) {
    throw toolkit::Fatal("*** Fatal Error - syspaths.cfg is not in " +
                         outside_.paths.StartDirectory().string() +
                         ": run from the board's main directory ***");
  }
  LoadBoardSettings(board_);
  LoadSystemPaths(board_);
  std::int16_t count = LineCount(board_.board);
  std::int16_t first = options_.first_line.value_or(1);
  std::int16_t last = options_.last_line.value_or(count);
  if (count < 1) throw Refusal("main.cfg gives the board no line to answer callers on");
  if (last > count) {
    throw Refusal("--lines " + std::to_string(first) + "-" + std::to_string(last) +
                  ": main.cfg gives the board " + std::to_string(count) + " lines");
  }
  lines_ = std::make_unique<LineTable>(first, last);

  settings_ = std::make_unique<CallSettings>(*lines_, outside_.clock);
  pc::Machine machine(outside_.paths, outside_.file_system, outside_.clock);
  for (std::int16_t number = first; number <= last; ++number) {
    Port port(machine, outside_.files, outside_.clock);
    port.NodeNumber = number;
    LoadChannelSettings(port);
    settings_->port_of_line[number] = port.PortNumber;
    settings_->lock_of_line[number] =
        LineLockFilesOf(outside_.files, board_.board.directories.control, number);
  }
  settings_->line_records.emplace(outside_.file_system);
  settings_->program = options_.program;
  settings_->charset = options_.charset;
  settings_->environment = platform::CurrentEnvironment();
  mailer_.command = options_.mailer;
  mailer_.environment = settings_->environment;
  mailer_.note = [this](std::string_view text) { Note(text); };
  settings_->idle_limit = milliseconds(static_cast<long long>(options_.idle_minutes * 60000));
  settings_->note = [this](std::string_view text) { Note(text); };
  settings_->signed_in = [this](const std::string& address) { limits_.SignedIn(address); };
  settings_->now_text = [this] {
    return outside_.clock.DateText() + " " + outside_.clock.TimeText();
  };
  settings_->log_call = [this](std::int16_t number, std::string_view text) {
    std::lock_guard lock(board_mutex_);
    try {
      WriteBbsLog(board_.files, board_.board, number, text);
    } catch (const std::runtime_error& failure) {  // a refused write or a path that fails
      Note(std::string("the board log: ") + failure.what());
    }
  };
}

void Server::OpenSsh() {
  std::vector<OwnedKey> keys;
  for (const HostKeyKind& kind : kHostKeyKinds) {
    std::filesystem::path key_file = outside_.paths.StartDirectory() / kind.file;
    bool made = false;
    std::string error;
    OwnedKey key = LoadOrMakeHostKey(key_file, kind, made, error);
    if (!key) throw Refusal(error);
    if (made) Note(std::string("made a new SSH host key (") + kind.name + ") " + key_file.string());
    // For the operator to give callers, who can then check the board is the board.
    std::lock_guard lock(note_mutex_);
    outside_.out << "kova-line serve: ssh host key " << Fingerprint(key.get()) << " ("
                 << kind.name << ")" << std::endl;
    keys.push_back(std::move(key));
  }
  std::string error;
  std::optional<SshUsers> users;
  if (!options_.ssh_users.empty()) {
    users.emplace();
    if (!SshUsers::Load(UsersFile(), *users, error)) throw Refusal(error);
  }
  ssh_door_ = SshFrontDoor::Open(
      std::move(keys), std::move(users), [this](std::string_view text) { Note(text); }, error);
  if (!ssh_door_) throw Refusal(error);
}

void Server::RereadUsers() {
  if (!ssh_door_ || options_.ssh_users.empty()) {
    Note("SIGHUP: no SSH users file to read again; going on");
    return;
  }
  SshUsers users;
  std::string error;
  if (!SshUsers::Load(UsersFile(), users, error)) {
    Note("SIGHUP: " + error + "; the callers allowed before stay allowed");
    return;
  }
  ssh_door_->ReplaceUsers(std::move(users));
  Note("SIGHUP: read the SSH users file " + UsersFile().string() + " again");
}

void Server::OpenListeners() {
  auto open = [this](const Address& address, Door door) {
    const char* kind = DoorName(door);
    Listener listener{{}, door};
    if (std::error_code error =
            platform::TcpListener::Open(address.host, address.port, listener.socket)) {
      throw Refusal("cannot listen for " + std::string(kind) + " callers on " + address.host + ":" +
                    address.port + ": " + error.message());
    }
    std::lock_guard lock(note_mutex_);
    outside_.out << "kova-line serve: " << kind << " callers on "
                 << (address.host.empty() ? "*" : address.host) << ":" << listener.socket.port()
                 << std::endl;
    listeners_.push_back(std::move(listener));
  };
  for (Door door : {Door::kTelnet, Door::kSsh, Door::kRlogin, Door::kRaw, Door::kWebSocket}) {
    for (const Address& address : DoorAddresses(options_, door)) open(address, door);
  }
}

void Server::StartCall(platform::FileDescriptor connection, const std::string& address,
                       Door door) {
  ActiveCall call;
  call.control = std::make_unique<CallControl>();
  if (platform::Wakeup::Open(call.control->hang_up)) {
    Note("cannot take the call from " + address + ": no descriptor left");
    limits_.Leave(address, false);
    return;
  }
  switch (door) {
    case Door::kSsh:
      call.caller = std::make_unique<SshCaller>(outside_.clock, *ssh_door_,
                                                std::move(connection), address);
      break;
    case Door::kTelnet:
      call.caller =
          std::make_unique<TelnetCaller>(outside_.clock, std::move(connection), address,
                                                   !options_.charset);
      break;
    case Door::kRlogin:
      call.caller = std::make_unique<RloginCaller>(outside_.clock, std::move(connection), address);
      break;
    case Door::kRaw:
      call.caller = std::make_unique<RawCaller>(outside_.clock, std::move(connection), address);
      break;
    case Door::kWebSocket:
      call.caller = std::make_unique<WebSocketCaller>(outside_.clock, std::move(connection),
                                                      address, page_);
      break;
  }
  CallerConnection& caller = *call.caller;
  CallControl& control = *call.control;
  try {
    const bool mailers_may_call =
        !options_.mailer.empty() && (door == Door::kTelnet || door == Door::kRaw);
    call.thread = std::thread([this, &caller, &control, address, door, mailers_may_call] {
      // A call that fails in a way of its own ends alone; the server and the other calls go on.
      try {
        // A mailer's session has the grace of a call on a line when the server stops.
        if (mailers_may_call && TakeMailerCall(caller.fd(), control.hang_up.fd(), address,
                                               DoorName(door), mailer_)) {
          control.on_line = true;
          caller.HangUp(outside_.clock.Steady(), 0);
        } else {
          RunCall(caller, *settings_, control);
        }
      } catch (const std::exception& failure) {
        Note("the call from " + address + " failed: " + failure.what());
      }
      limits_.Leave(address, control.on_line);
      control.done = true;
      finished_.Signal();
    });
  } catch (const std::system_error& failure) {
    Note("cannot take the call from " + address + ": " + failure.what());
    limits_.Leave(address, false);
    return;
  }
  calls_.push_back(std::move(call));
}

void Server::Answer(platform::TcpListener& listener, Door door) {
  for (int turn = 0; turn < kMostAcceptsATurn; ++turn) {
    platform::FileDescriptor connection;
    std::string address;
    std::error_code error = listener.Accept(connection, address);
    if (error == std::errc::resource_unavailable_try_again) return;
    if (error) {
      // Out of descriptors, say: the caller waits in the queue while calls end, and the
      // listeners rest a moment rather than wake the server at once again.
      Note(std::string("cannot answer: ") + error.message());
      resting_until_ = outside_.clock.Steady() + kRestAfterRefusal;
      return;
    }
    Admission admission = limits_.Admit(
        address,
        {.now = outside_.clock.Steady(), .line_free = lines_->AnyFree(), .chance = dice_(random_)});
    if (admission != Admission::kAdmitted) {
      // A caller on a terminal reads why; an SSH or web client would only see bytes that are
      // not its protocol.
      std::size_t wrote = 0;
      if (door == Door::kTelnet || door == Door::kRaw || door == Door::kRlogin) {
        platform::WriteSome(connection.get(), RefusalText(admission), wrote);
      }
      ++refused_[address];
      continue;
    }
    StartCall(std::move(connection), address, door);
  }
}

void Server::NoteRefusals(bool now) {
  if (refused_.empty() ||
      (!now && outside_.clock.Steady() - refusals_noted_ < kRefusalNotesApart)) {
    return;
  }
  for (const auto& [address, count] : refused_) {
    Note("refused " + std::to_string(count) + " connection" + (count == 1 ? "" : "s") + " from " +
         address + ": over its limits");
  }
  refused_.clear();
  refusals_noted_ = outside_.clock.Steady();
}

void Server::JoinFinished() {
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->control->done) {
      // Only after the join may the erase destroy the caller and control that the thread was
      // using.
      it->thread.join();
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Run() {
  // Before any call's thread starts, so that only this one takes the signals; and before the
  // host keys are made, which takes a while, so that a SIGHUP then does not end the server.
  platform::ServerSignals stop;
  if (std::error_code error = platform::ServerSignals::Open(stop)) {
    throw Refusal("cannot take the stop signals: " + error.message());
  }
  LoadBoard();
  if (!options_.ssh.empty()) OpenSsh();
  if (std::error_code error = platform::Wakeup::Open(finished_)) {
    throw Refusal("cannot start: " + error.message());
  }
  if (!options_.websocket.empty()) {
    std::string error;
    if (!MakeCallerPage(outside_.file_system, kXtermFolder, "KOVA", page_, error)) {
      throw Refusal("--websocket: " + error);
    }
  }
  OpenListeners();

  bool stopping = false, hung_up = false;
  Clock::Instant grace_end;
  for (;;) {
    std::vector<platform::Watch> watches{{stop.fd(), true}, {finished_.fd(), true}};
    bool resting = outside_.clock.Steady() < resting_until_;
    if (!resting) {
      for (const Listener& listener : listeners_) watches.push_back({listener.socket.fd(), true});
    }
    // The wait ends at the first of: the end of the grace, the end of a rest, the next note.
    std::optional<Clock::Instant> wake;
    auto at_most = [&wake](Clock::Instant when) {
      if (!wake || when < *wake) wake = when;
    };
    if (stopping && !hung_up) at_most(grace_end);
    if (resting) at_most(resting_until_);
    if (!refused_.empty()) at_most(refusals_noted_ + kRefusalNotesApart);
    std::error_code error = wake ? platform::WaitFor(watches, outside_.clock, *wake)
                                 : platform::WaitFor(watches, milliseconds(-1));
    if (error) {
      throw Refusal("waiting for callers: " + error.message());
    }
    platform::ServerSignals::Asked asked =
        watches[0].readable ? stop.Take() : platform::ServerSignals::Asked::kNothing;
    if (asked == platform::ServerSignals::Asked::kReread) RereadUsers();
    if (asked == platform::ServerSignals::Asked::kStop) {
      if (stopping) {
        grace_end = outside_.clock.Steady();  // a second signal: the calls are hung up now
      } else {
        stopping = true;
        grace_end = outside_.clock.Steady() +
                    milliseconds(static_cast<long long>(options_.grace_seconds * 1000));
        listeners_.clear();
        Note("stopping: no new callers; " + std::to_string(calls_.size()) +
             " calls are hung up after the grace time");
        for (ActiveCall& call : calls_) {
          if (!call.control->on_line) call.control->hang_up.Signal();
        }
      }
    }
    if (watches[1].readable) finished_.Clear();
    // The listeners are watched in their order, after the signals and the finished calls.
    for (std::size_t i = 2; i < watches.size() && i - 2 < listeners_.size(); ++i) {
      if (watches[i].readable) Answer(listeners_[i - 2].socket, listeners_[i - 2].door);
    }
    JoinFinished();
    NoteRefusals(false);
    if (stopping && !hung_up && outside_.clock.Steady() >= grace_end) {
      hung_up = true;
      for (ActiveCall& call : calls_) call.control->hang_up.Signal();
    }
    if (stopping && calls_.empty()) break;
  }
  NoteRefusals(true);
  Note("stopped");
}

}  // namespace

void RunServer(const ServeOptions& options, ServerOutside& outside) {
  Server server(options, outside);
  server.Run();
}

}  // namespace line::serve
