// SSH callers through libssh's server API: the front door holds the host key and the list of
// who may sign in; each caller's connection signs in, opens one session channel, may ask for a
// terminal (its window size and type), asks for a shell, then carries the caller's bytes.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "line/serve/caller_connection.h"
#include "line/serve/ssh_users.h"
#include "platform/file_descriptor.h"

namespace line::serve {

class SshFrontDoor {
 public:
  // The operator's note of each failed sign-in.
  using Note = std::function<void(std::string_view text)>;
  // Takes the host keys (one of each kind); without `users` any name may sign in (the line
  // program does its own log-in).
  static std::unique_ptr<SshFrontDoor> Open(std::vector<OwnedKey> host_keys,
                                            std::optional<SshUsers> users, Note note,
                                            std::string& error);
  ~SshFrontDoor();
  SshFrontDoor(const SshFrontDoor&) = delete;
  SshFrontDoor& operator=(const SshFrontDoor&) = delete;

  // A libssh session that owns the connection from now on; null when libssh refuses it.
  ssh_session Adopt(platform::FileDescriptor socket);
  // Who may sign in now; null when anyone may. A caller keeps the list it started with.
  std::shared_ptr<const SshUsers> users() const;
  // The list for callers from now on (the file read again); callers signing in keep theirs.
  void ReplaceUsers(SshUsers users);
  // One line for the operator (and fail2ban): the address, the method and the name tried.
  void NoteFailedSignIn(const std::string& address, std::string_view method,
                        std::string_view user) const;

 private:
  SshFrontDoor() = default;
  ssh_bind bind_ = nullptr;
  mutable std::mutex mutex_;  // the bind, and the list of users
  std::shared_ptr<const SshUsers> users_;
  Note note_;
};

// The fixed start of the note of a failed sign-in, which a fail2ban filter matches:
// "failed SSH sign-in from ADDRESS, method METHOD, user "NAME"".
inline constexpr std::string_view kFailedSignIn = "failed SSH sign-in from ";

class SshCaller : public CallerConnection {
 public:
  SshCaller(const platform::Clock& clock, SshFrontDoor& door, platform::FileDescriptor socket,
            std::string address);
  ~SshCaller() override;
  SshCaller(const SshCaller&) = delete;
  SshCaller& operator=(const SshCaller&) = delete;

  bool SetUp(Instant deadline, int stop) override;
  const CallerFacts& facts() const override { return facts_; }
  int fd() const override;
  bool WantsToSend() const override;
  bool Pump(std::string& to_program, std::size_t room) override;
  std::size_t Room() const override;
  void Send(std::string_view bytes) override;
  void HangUp(Instant deadline, int status) override;

 private:
  // Waits for the connection (and room to send when libssh has output queued).
  bool Wait(Instant deadline, int stop);
  bool Failed();

  static int AuthNone(ssh_session, const char* user, void* self);
  static int AuthPassword(ssh_session, const char* user, const char* password, void* self);
  static int AuthKey(ssh_session, const char* user, ssh_key key, char state, void* self);
  static ssh_channel OpenChannel(ssh_session, void* self);
  static int Data(ssh_session, ssh_channel, void* data, std::uint32_t length, int is_stderr,
                  void* self);
  static int Terminal(ssh_session, ssh_channel, const char* term, int columns, int rows, int, int,
                      void* self);
  static int Shell(ssh_session, ssh_channel, void* self);
  static int Refuse(ssh_session, ssh_channel, const char*, void*);
  static int WindowChange(ssh_session, ssh_channel, int columns, int rows, int, int, void* self);
  static int Environment(ssh_session, ssh_channel, const char* name, const char* value,
                         void* self);
  static void Ended(ssh_session, ssh_channel, void* self);

  const platform::Clock& clock_;
  SshFrontDoor& door_;
  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_server_callbacks_struct server_callbacks_{};
  ssh_channel_callbacks_struct channel_callbacks_{};
  CallerFacts facts_;
  bool signed_in_ = false;
  bool shell_ = false;
  bool gone_ = false;
  int failed_tries_ = 0;
  std::string lc_all_, lc_ctype_, lang_;  // the locale the client sent
  std::shared_ptr<const SshUsers> users_;  // as the door had them when this caller came
  // Where the caller's data goes while a Pump runs, and how much more it takes; outside a Pump
  // libssh keeps the data and, once it holds a window's worth, stops the caller sending.
  std::string* taking_ = nullptr;
  std::size_t taking_room_ = 0;
};

}  // namespace line::serve
