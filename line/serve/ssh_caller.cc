#include "line/serve/ssh_caller.h"

#include <array>

#include "line/serve/caller_text.h"
#include "platform/socket.h"

namespace line::serve {

namespace {

constexpr int kMostSignInTries = 6;
constexpr std::size_t kMostAtOnce = 32 * 1024;

SshCaller& Self(void* self) { return *static_cast<SshCaller*>(self); }

// libssh's process-wide set-up, once for as long as a front door is open.
class Library {
 public:
  // The lock is held through ssh_init, so a second door cannot go ahead on a library still being
  // set up. Each Use needs one Release: with two doors the count goes 0, 1, 2, 1, 0, and only the
  // last step finalizes.
  static void Use() {
    std::lock_guard lock(mutex_);
    if (users_++ == 0) ssh_init();
  }
  static void Release() {
    std::lock_guard lock(mutex_);
    if (--users_ == 0) ssh_finalize();
  }

 private:
  static inline std::mutex mutex_;
  static inline int users_ = 0;
};

}  // namespace

std::unique_ptr<SshFrontDoor> SshFrontDoor::Open(std::vector<OwnedKey> host_keys,
                                                 std::optional<SshUsers> users, Note note,
                                                 std::string& error) {
  Library::Use();
  std::unique_ptr<SshFrontDoor> door(new SshFrontDoor());
  door->bind_ = ssh_bind_new();
  if (users) door->users_ = std::make_shared<const SshUsers>(std::move(*users));
  door->note_ = std::move(note);
  // The server's settings are its command line, not the system's libssh server file.
  bool system_settings = false;
  if (door->bind_ == nullptr ||
      ssh_bind_options_set(door->bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &system_settings) !=
          SSH_OK) {
    error = "libssh cannot start an SSH server";
    return nullptr;
  }
  for (OwnedKey& key : host_keys) {
    if (ssh_bind_options_set(door->bind_, SSH_BIND_OPTIONS_IMPORT_KEY, key.get()) != SSH_OK) {
      error = std::string("libssh does not take the ") + ssh_key_type_to_char(ssh_key_type(key.get())) +
              " host key";
      return nullptr;
    }
    key.release();  // the bind frees it
  }
  return door;
}

SshFrontDoor::~SshFrontDoor() {
  if (bind_ != nullptr) ssh_bind_free(bind_);
  Library::Release();
}

std::shared_ptr<const SshUsers> SshFrontDoor::users() const {
  std::lock_guard lock(mutex_);
  return users_;
}

void SshFrontDoor::ReplaceUsers(SshUsers users) {
  auto fresh = std::make_shared<const SshUsers>(std::move(users));
  std::lock_guard lock(mutex_);
  users_ = std::move(fresh);
}

void SshFrontDoor::NoteFailedSignIn(const std::string& address, std::string_view method,
                                    std::string_view user) const {
  if (!note_) return;
  note_(std::string(kFailedSignIn) + address + ", method " + std::string(method) + ", user \"" +
        CleanCallerText(user) + "\"");
}

ssh_session SshFrontDoor::Adopt(platform::FileDescriptor socket) {
  std::lock_guard lock(mutex_);
  ssh_session session = ssh_new();
  if (session == nullptr) return nullptr;
  int fd = socket.Release();
  if (ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
    // The session closes the connection once it holds it; until then it is still ours.
    if (ssh_get_fd(session) != fd) platform::FileDescriptor closing(fd);
    ssh_free(session);
    return nullptr;
  }
  return session;
}

SshCaller::SshCaller(const platform::Clock& clock, SshFrontDoor& door,
                     platform::FileDescriptor socket, std::string address)
    : clock_(clock),
      door_(door), session_(door.Adopt(std::move(socket))), users_(door.users()) {
  facts_.protocol = "ssh";
  facts_.address = std::move(address);

  server_callbacks_.userdata = this;
  server_callbacks_.auth_none_function = &SshCaller::AuthNone;
  server_callbacks_.auth_password_function = &SshCaller::AuthPassword;
  server_callbacks_.auth_pubkey_function = &SshCaller::AuthKey;
  server_callbacks_.channel_open_request_session_function = &SshCaller::OpenChannel;
  ssh_callbacks_init(&server_callbacks_);

  channel_callbacks_.userdata = this;
  channel_callbacks_.channel_data_function = &SshCaller::Data;
  channel_callbacks_.channel_pty_request_function = &SshCaller::Terminal;
  channel_callbacks_.channel_shell_request_function = &SshCaller::Shell;
  channel_callbacks_.channel_exec_request_function = &SshCaller::Refuse;
  channel_callbacks_.channel_subsystem_request_function = &SshCaller::Refuse;
  channel_callbacks_.channel_pty_window_change_function = &SshCaller::WindowChange;
  channel_callbacks_.channel_env_request_function = &SshCaller::Environment;
  channel_callbacks_.channel_close_function = &SshCaller::Ended;
  ssh_callbacks_init(&channel_callbacks_);
}

SshCaller::~SshCaller() {
  // After HangUp only the session is left to free, as event_ and channel_ are cleared there.
  // Without a HangUp the event goes first, then the channel, and last the session both depend on.
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  if (channel_ != nullptr) ssh_channel_free(channel_);
  if (session_ != nullptr) ssh_free(session_);
}

// A client asks with "none" first which methods there are: that it is denied is no failure.
int SshCaller::AuthNone(ssh_session, const char* user, void* self) {
  SshCaller& caller = Self(self);
  if (caller.users_ != nullptr) return SSH_AUTH_DENIED;
  caller.facts_.user = user;
  caller.signed_in_ = true;
  return SSH_AUTH_SUCCESS;
}

int SshCaller::AuthPassword(ssh_session, const char* user, const char* password, void* self) {
  SshCaller& caller = Self(self);
  const SshUsers* users = caller.users_.get();
  if (users == nullptr || users->PasswordMatches(user, password)) {
    caller.facts_.user = user;
    caller.signed_in_ = true;
    return SSH_AUTH_SUCCESS;
  }
  ++caller.failed_tries_;
  caller.door_.NoteFailedSignIn(caller.facts_.address, "password", user);
  return SSH_AUTH_DENIED;
}

int SshCaller::AuthKey(ssh_session, const char* user, ssh_key key, char state, void* self) {
  SshCaller& caller = Self(self);
  const SshUsers* users = caller.users_.get();
  // Offered without a signature, the key is only asked about (a client offers each key it
  // has, so a refusal then is no failed sign-in); signed, it signs the caller in.
  if (users != nullptr && !users->KeyAllowed(user, key)) {
    ++caller.failed_tries_;
    if (state != SSH_PUBLICKEY_STATE_NONE) {
      caller.door_.NoteFailedSignIn(caller.facts_.address, "publickey", user);
    }
    return SSH_AUTH_DENIED;
  }
  if (state == SSH_PUBLICKEY_STATE_NONE) return SSH_AUTH_SUCCESS;
  if (state != SSH_PUBLICKEY_STATE_VALID) {
    ++caller.failed_tries_;
    caller.door_.NoteFailedSignIn(caller.facts_.address, "publickey", user);
    return SSH_AUTH_DENIED;
  }
  caller.facts_.user = user;
  caller.signed_in_ = true;
  return SSH_AUTH_SUCCESS;
}

ssh_channel SshCaller::OpenChannel(ssh_session session, void* self) {
  SshCaller& caller = Self(self);
  if (!caller.signed_in_ || caller.channel_ != nullptr) return nullptr;  // one call, one channel
  caller.channel_ = ssh_channel_new(session);
  if (caller.channel_ != nullptr)
    ssh_set_channel_callbacks(caller.channel_, &caller.channel_callbacks_);
  return caller.channel_;
}

// Returns how many bytes it took; libssh keeps the rest. With 5000 bytes and room for 3000 it
// takes 3000 and leaves 2000 for a later Pump. Error-stream data is reported as taken but dropped,
// so it does not pile up in the window.
int SshCaller::Data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr,
                    void* self) {
  SshCaller& caller = Self(self);
  if (is_stderr != 0) return static_cast<int>(length);
  if (caller.taking_ == nullptr) return 0;
  std::size_t taken = std::min<std::size_t>(length, caller.taking_room_);
  caller.taking_->append(static_cast<const char*>(data), taken);
  caller.taking_room_ -= taken;
  return static_cast<int>(taken);
}

int SshCaller::Terminal(ssh_session, ssh_channel, const char* term, int columns, int rows, int, int,
                        void* self) {
  CallerFacts& facts = Self(self).facts_;
  facts.terminal = CleanCallerText(term != nullptr ? term : "");
  facts.columns = columns > 0 && columns < 10000 ? columns : 0;
  facts.rows = rows > 0 && rows < 10000 ? rows : 0;
  return 0;
}

int SshCaller::Shell(ssh_session, ssh_channel, void* self) {
  Self(self).shell_ = true;
  return 0;
}

// The board answers with its line program only: commands and subsystems (sftp) are refused.
int SshCaller::Refuse(ssh_session, ssh_channel, const char*, void*) { return -1; }

// The caller resized their window: the call passes the new size on to the program.
int SshCaller::WindowChange(ssh_session, ssh_channel, int columns, int rows, int, int,
                            void* self) {
  CallerFacts& facts = Self(self).facts_;
  if (columns > 0 && columns < 10000 && rows > 0 && rows < 10000) {
    facts.columns = columns;
    facts.rows = rows;
  }
  return 0;
}

// Of what a client sends of its environment, only the locale counts: it tells the charset of
// the caller's terminal. Values are kept short; no other variable is taken.
int SshCaller::Environment(ssh_session, ssh_channel, const char* name, const char* value,
                           void* self) {
  SshCaller& caller = Self(self);
  std::string_view variable = name != nullptr ? name : "";
  std::string* kept = variable == "LC_ALL"     ? &caller.lc_all_
                      : variable == "LC_CTYPE" ? &caller.lc_ctype_
                      : variable == "LANG"     ? &caller.lang_
                                               : nullptr;
  if (kept == nullptr || value == nullptr) return -1;
  *kept = std::string(value).substr(0, 64);
  caller.facts_.charset = CharsetOfLocale(caller.lc_all_, caller.lc_ctype_, caller.lang_);
  return 0;
}

// The caller closing the channel hangs up; the end of their input alone (a client whose input
// is not a terminal) does not: the program's output still reaches them.
void SshCaller::Ended(ssh_session, ssh_channel, void* self) { Self(self).gone_ = true; }

int SshCaller::fd() const {
  if (session_ == nullptr || gone_) return -1;
  socket_t fd = ssh_get_fd(session_);
  return fd == SSH_INVALID_SOCKET ? -1 : fd;
}

// A socket is nearly always ready for writing, so it is watched for that only while output is
// queued; otherwise each wait would return at once.
bool SshCaller::WantsToSend() const {
  return session_ != nullptr && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
}

bool SshCaller::Failed() {
  // libssh closes the connection itself when a read or a write on it fails (a reset, a
  // transport closed by the client): no status says so then, only the descriptor gone.
  if (session_ == nullptr || (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
      ssh_get_fd(session_) == SSH_INVALID_SOCKET || failed_tries_ >= kMostSignInTries) {
    gone_ = true;
  }
  return gone_;
}

bool SshCaller::Wait(Instant deadline, int stop) {
  if (clock_.Steady() >= deadline) return false;
  std::array<platform::Watch, 2> watches{platform::Watch{fd(), true, WantsToSend()},
                                         platform::Watch{stop, true}};
  if (platform::WaitFor(watches, clock_, deadline)) return false;
  return !watches[1].readable;
}

bool SshCaller::SetUp(Instant deadline, int stop) {
  if (session_ == nullptr) return false;
  ssh_set_server_callbacks(session_, &server_callbacks_);
  const SshUsers* users = users_.get();
  // Without a users file any name gets in by whatever method its client tries first.
  int methods = SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY;
  if (users != nullptr) {
    methods = (users->HasPasswords() ? SSH_AUTH_METHOD_PASSWORD : 0) |
              (users->HasKeys() ? SSH_AUTH_METHOD_PUBLICKEY : 0);
  }
  ssh_set_auth_methods(session_, methods);
  ssh_set_blocking(session_, 0);
  // The sign-in is a string of short messages each way: each is acknowledged at once, so that
  // a client with Nagle's algorithm on does not wait for the delayed acknowledgement before it
  // sends the next.
  for (;;) {
    platform::AcknowledgeAtOnce(fd());
    int status = ssh_handle_key_exchange(session_);
    if (status == SSH_OK) break;
    // A client that sends its sign-in without waiting for the key exchange to be answered
    // (dropbear's dbclient) is signed in by the time the exchange would be seen done, and
    // libssh then never says it is: the sign-in callbacks have run, so the exchange is over.
    if (status == SSH_AGAIN && signed_in_) break;
    if (status != SSH_AGAIN || !Wait(deadline, stop)) return false;
  }
  event_ = ssh_event_new();
  if (event_ == nullptr || ssh_event_add_session(event_, session_) != SSH_OK) return false;
  while (!shell_) {
    platform::AcknowledgeAtOnce(fd());
    if (ssh_event_dopoll(event_, 0) == SSH_ERROR || Failed()) return false;
    if (shell_) break;
    if (!Wait(deadline, stop)) return false;
  }
  return true;
}

// Takes at most room bytes, first through Data during the poll, then by reads of up to 4096: with
// 10000 still free and enough kept, 4096, 4096 and 1808. to_program may have gained bytes even
// when the result is false.
bool SshCaller::Pump(std::string& to_program, std::size_t room) {
  taking_ = &to_program;
  taking_room_ = room;
  if (!gone_ && ssh_event_dopoll(event_, 0) == SSH_ERROR) gone_ = true;
  // What libssh kept while there was no room comes only through a read: no new packet brings
  // it to the callback again.
  std::array<char, 4096> buffer;
  while (!gone_ && channel_ != nullptr && taking_room_ > 0 && ssh_channel_poll(channel_, 0) > 0) {
    int got = ssh_channel_read_nonblocking(
        channel_, buffer.data(), static_cast<std::uint32_t>(std::min(taking_room_, buffer.size())),
        0);
    if (got <= 0) break;
    to_program.append(buffer.data(), static_cast<std::size_t>(got));
    // The room is unsigned: the min keeps it from wrapping to a huge number should Data have
    // lowered it during the read.
    taking_room_ -= std::min(taking_room_, static_cast<std::size_t>(got));
  }
  // to_program belongs to whoever called, so no later callback may still write to it.
  taking_ = nullptr;
  return !Failed();
}

// The client's window bounds what it will take now: a window of 100 bytes gives 100, one of 1 MiB
// gives 32768, and 0 means nothing can be sent yet.
std::size_t SshCaller::Room() const {
  if (gone_ || channel_ == nullptr) return 0;
  return std::min<std::size_t>(ssh_channel_window_size(channel_), kMostAtOnce);
}

void SshCaller::Send(std::string_view bytes) {
  if (gone_ || channel_ == nullptr || bytes.empty()) return;
  if (ssh_channel_write(channel_, bytes.data(), static_cast<std::uint32_t>(bytes.size())) ==
      SSH_ERROR) {
    gone_ = true;
  }
  Failed();
}

void SshCaller::HangUp(Instant deadline, int status) {
  if (session_ == nullptr) return;
  if (channel_ != nullptr && !gone_ && ssh_channel_is_open(channel_)) {
    ssh_channel_request_send_exit_status(channel_, status);
    ssh_channel_send_eof(channel_);
    ssh_channel_close(channel_);
  }
  // Until the client has closed its side too (so that it has the exit status) or gone.
  while (event_ != nullptr && !Failed() && clock_.Steady() < deadline) {
    std::array<platform::Watch, 1> watch{platform::Watch{fd(), true, WantsToSend()}};
    if (platform::WaitFor(watch, clock_, deadline) || watch[0].hung_up) break;
    if (ssh_event_dopoll(event_, 0) == SSH_ERROR) break;
  }
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  ssh_disconnect(session_);
  channel_ = nullptr;  // the disconnect freed it
}

}  // namespace line::serve
