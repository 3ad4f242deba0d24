// The server's side of the telnet protocol on one connection, as bytes in and bytes out: no
// socket of its own, so any wire (and the board's front-door server) can speak it.
//
// On answer the server offers to echo, to suppress go-ahead and to send binary, asks the client
// to send binary and to report its window size (and, when wanted, its terminal type). Options
// are negotiated with the "Q method": a request is answered only when it changes an option's
// state, so two ends never loop; anything else the client asks for is refused. Subnegotiations
// never reach the program; the commands a user gives with keys do, as the keys a program
// expects: Interrupt Process and Break as Ctrl-C, Erase Character as Backspace, Erase Line as
// Ctrl-U; Are You There is answered with a short text; the other commands vanish. Enter (CR NUL
// or CR LF) reaches the program as CR; a data byte 255 goes out as 255 255.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

namespace telnet {
inline constexpr std::uint8_t kSe = 240;  // end of subnegotiation
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kBreak = 243;
inline constexpr std::uint8_t kInterruptProcess = 244;
inline constexpr std::uint8_t kAreYouThere = 246;
inline constexpr std::uint8_t kEraseCharacter = 247;
inline constexpr std::uint8_t kEraseLine = 248;
inline constexpr std::uint8_t kSb = 250;  // start of subnegotiation
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;  // "interpret as command"

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kTerminalType = 24;
inline constexpr std::uint8_t kWindowSize = 31;
inline constexpr std::uint8_t kNewEnvironment = 39;  // RFC 1572
inline constexpr std::uint8_t kCharset = 42;         // RFC 2066

inline constexpr std::uint8_t kTerminalTypeIs = 0;  // subnegotiation verbs
inline constexpr std::uint8_t kTerminalTypeSend = 1;

// What the server says to Are You There.
inline constexpr std::string_view kAreYouThereAnswer = "\r\n[Yes]\r\n";

inline constexpr std::uint8_t kEnvironmentIs = 0;  // NEW-ENVIRON verbs and the parts of a list
inline constexpr std::uint8_t kEnvironmentSend = 1;
inline constexpr std::uint8_t kEnvironmentInfo = 2;
inline constexpr std::uint8_t kEnvironmentVar = 0;
inline constexpr std::uint8_t kEnvironmentValue = 1;
inline constexpr std::uint8_t kEnvironmentEsc = 2;
inline constexpr std::uint8_t kEnvironmentUserVar = 3;

inline constexpr std::uint8_t kCharsetRequest = 1;  // CHARSET verbs
inline constexpr std::uint8_t kCharsetAccepted = 2;
inline constexpr std::uint8_t kCharsetRejected = 3;
}  // namespace telnet

// Protocol replies a client may leave unread: a client that keeps asking (WILL after WILL for
// options we refuse) while reading nothing is cut off here, instead of the replies growing
// without end. Real clients negotiate a few dozen bytes.
inline constexpr std::size_t kMostUnreadReplies = 4096;

// The longest terminal type or locale value a client's answer is kept to: real ones are a
// dozen bytes, and a longer answer is cut here rather than passed on.
inline constexpr std::size_t kLongestClientName = 64;

struct WindowSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const WindowSize&) const = default;
};

class TelnetProtocol {
 public:
  struct Options {
    bool ask_terminal_type = false;
    // Asks the client's locale (NEW-ENVIRON: LC_ALL, LC_CTYPE, LANG) and offers it UTF-8 or
    // CP437 (CHARSET), so the server learns which its terminal shows.
    bool ask_charset = false;
  };
  // The character sets offered, in the order the server prefers them.
  static constexpr std::string_view kOfferedCharsets = ";UTF-8;IBM437";

  TelnetProtocol() : TelnetProtocol(Options{}) {}
  explicit TelnetProtocol(Options options);

  // What the server sends first, once the connection is up.
  std::string Start();
  // Takes bytes from the network: the caller's data is appended to `data`, answers the
  // protocol owes the client to `reply` (send them on the network).
  void Receive(std::string_view network, std::string& data, std::string& reply);
  // The program's bytes as they go on the network.
  std::string Send(std::string_view data);
  // The same, appended to `out`.
  void SendTo(std::string_view data, std::string& out);

  // True once the client has answered every offer and request of Start().
  bool Settled() const;
  // The option states as agreed so far.
  bool ServerDoes(std::uint8_t option) const { return us_[option] == State::kYes; }
  bool ClientDoes(std::uint8_t option) const { return him_[option] == State::kYes; }
  std::optional<WindowSize> window_size() const { return window_size_; }
  // Empty until the client has told it.
  const std::string& terminal_type() const { return terminal_type_; }
  // What the client said of its environment; empty for a variable it did not give.
  bool environment_answered() const { return environment_answered_; }
  std::string environment(std::string_view name) const;
  // The character set both ends agreed on (empty when none), once the client has answered.
  bool charset_answered() const { return charset_answered_; }
  const std::string& charset() const { return charset_; }

 private:
  enum class State : std::uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class Input : std::uint8_t { kData, kCommand, kOption, kSub, kSubCommand };

  void Command(std::uint8_t verb, std::uint8_t option, std::string& reply);
  void Subnegotiation(std::string& reply);
  // A one-byte command: the key it stands for, or the answer it asks for.
  void Key(std::uint8_t command, std::string& data, std::string& reply);
  void EnvironmentAnswer();
  void CharsetSubnegotiation(std::string& reply);
  bool ServerMay(std::uint8_t option) const;
  bool ClientMay(std::uint8_t option) const;

  Options options_;
  std::array<State, 256> us_{};   // options the server performs (WILL/WONT sent, DO/DONT heard)
  std::array<State, 256> him_{};  // options the client performs (DO/DONT sent, WILL/WONT heard)
  // How often each option was turned on: a client that keeps turning one on and off is refused
  // it after a few times, so that not even a faulty client keeps the two ends negotiating.
  std::array<std::uint8_t, 256> us_turned_on_{};
  std::array<std::uint8_t, 256> him_turned_on_{};
  Input input_ = Input::kData;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::string sub_;  // the subnegotiation being read, its option first
  bool sending_after_cr_ = false;
  std::optional<WindowSize> window_size_;
  std::string terminal_type_;
  std::array<std::string, 3> environment_;  // LC_ALL, LC_CTYPE, LANG
  bool environment_answered_ = false;
  bool charset_asked_ = false;
  bool charset_answered_ = false;
  std::string charset_;
};

}  // namespace pc
