#include "pc/telnet_protocol.h"

#include <algorithm>

#include <algorithm>
#include <cctype>

namespace pc {

namespace {

using namespace telnet;

// A subnegotiation longer than this is garbage; what follows is dropped until its end. A
// client's answer of three locale variables fits.
constexpr std::size_t kLongestSubnegotiation = 256;
// The variables asked of the client's environment, in the order they count.
constexpr std::array<std::string_view, 3> kLocaleVariables = {"LC_ALL", "LC_CTYPE", "LANG"};
constexpr std::uint8_t kMostTurnsOn = 4;

void Put(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

void PutSubnegotiation(std::string& out, std::uint8_t option, std::string_view body) {
  out += {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
  for (char c : body) {
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) out.push_back(c);
  }
  out += {static_cast<char>(kIac), static_cast<char>(kSe)};
}

}  // namespace

TelnetProtocol::TelnetProtocol(Options options) : options_(options) {}

bool TelnetProtocol::ServerMay(std::uint8_t option) const {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary ||
         (option == kCharset && options_.ask_charset);
}

bool TelnetProtocol::ClientMay(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || option == kWindowSize ||
         (option == kTerminalType && options_.ask_terminal_type) ||
         ((option == kNewEnvironment || option == kCharset) && options_.ask_charset);
}

std::string TelnetProtocol::environment(std::string_view name) const {
  for (std::size_t i = 0; i < kLocaleVariables.size(); ++i) {
    if (kLocaleVariables[i] == name) return environment_[i];
  }
  return {};
}

std::string TelnetProtocol::Start() {
  std::string out;
  for (std::uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    if (us_[option] != State::kNo) continue;
    us_[option] = State::kWantYes;
    Put(out, kWill, option);
  }
  std::string asks = {static_cast<char>(kBinary), static_cast<char>(kWindowSize)};
  if (options_.ask_terminal_type) asks.push_back(static_cast<char>(kTerminalType));
  if (options_.ask_charset) {
    asks.push_back(static_cast<char>(kNewEnvironment));
    asks.push_back(static_cast<char>(kCharset));
  }
  for (char c : asks) {
    auto option = static_cast<std::uint8_t>(c);
    if (him_[option] != State::kNo) continue;
    him_[option] = State::kWantYes;
    Put(out, kDo, option);
  }
  return out;
}

bool TelnetProtocol::Settled() const {
  for (std::size_t i = 0; i < us_.size(); ++i) {
    if (us_[i] == State::kWantYes || us_[i] == State::kWantNo) return false;
    if (him_[i] == State::kWantYes || him_[i] == State::kWantNo) return false;
  }
  return true;
}

// The Q method of RFC 1143 without its queue: the server never changes its mind while a
// request is outstanding, so a want-state always answers what it asked.
void TelnetProtocol::Command(std::uint8_t verb, std::uint8_t option, std::string& reply) {
  bool client_side = verb == kWill || verb == kWont;
  bool enable = verb == kWill || verb == kDo;
  State& state = client_side ? him_[option] : us_[option];
  std::uint8_t& turned_on = client_side ? him_turned_on_[option] : us_turned_on_[option];
  bool agreeable =
      (client_side ? ClientMay(option) : ServerMay(option)) && turned_on < kMostTurnsOn;
  std::uint8_t yes = client_side ? kDo : kWill;
  std::uint8_t no = client_side ? kDont : kWont;
  bool was_yes = state == State::kYes;
  if (enable) {
    switch (state) {
      case State::kNo:
        state = agreeable ? State::kYes : State::kNo;
        Put(reply, agreeable ? yes : no, option);
        break;
      case State::kYes:
        break;
      case State::kWantNo:  // the client ignored our refusal: it stays off
        state = State::kNo;
        break;
      case State::kWantYes:
        state = State::kYes;
        break;
    }
  } else {
    switch (state) {
      case State::kNo:
        break;
      case State::kYes:
        state = State::kNo;
        Put(reply, no, option);
        break;
      case State::kWantNo:
      case State::kWantYes:
        state = State::kNo;
        break;
    }
  }
  if (!was_yes && state == State::kYes) ++turned_on;
  // The terminal type is a question of its own once the client agrees to answer it.
  if (client_side && option == kTerminalType && !was_yes && state == State::kYes) {
    reply += {static_cast<char>(kIac),          static_cast<char>(kSb),
              static_cast<char>(kTerminalType), static_cast<char>(kTerminalTypeSend),
              static_cast<char>(kIac),          static_cast<char>(kSe)};
  }
  // So are the client's locale variables, each asked as a well-known and as a user variable
  // (clients differ in which they keep them as).
  if (client_side && option == kNewEnvironment && !was_yes && state == State::kYes) {
    std::string ask(1, static_cast<char>(kEnvironmentSend));
    for (std::string_view name : kLocaleVariables) {
      for (std::uint8_t kind : {kEnvironmentVar, kEnvironmentUserVar}) {
        ask.push_back(static_cast<char>(kind));
        ask.append(name);
      }
    }
    PutSubnegotiation(reply, kNewEnvironment, ask);
  }
  // The character sets are offered once, whichever side agreed to CHARSET.
  if (option == kCharset && !was_yes && state == State::kYes && !charset_asked_) {
    charset_asked_ = true;
    PutSubnegotiation(reply, kCharset,
                      std::string(1, static_cast<char>(kCharsetRequest)) +
                          std::string(kOfferedCharsets));
  }
}

void TelnetProtocol::EnvironmentAnswer() {
  // IS or INFO, then VAR or USERVAR name [VALUE value] ..., ESC quoting the byte after it.
  std::string name, value;
  std::string* reading = nullptr;
  bool named = false;
  auto finish = [&] {
    if (!named) return;
    for (std::size_t i = 0; i < kLocaleVariables.size(); ++i) {
      // Only a value that looks like a locale name is kept.
      bool plain = value.size() <= kLongestClientName &&
                   std::all_of(value.begin(), value.end(), [](char c) { return c > 32 && c < 127; });
      if (kLocaleVariables[i] == name && plain) environment_[i] = value;
    }
  };
  for (std::size_t i = 2; i < sub_.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(sub_[i]);
    if (byte == kEnvironmentVar || byte == kEnvironmentUserVar) {
      finish();
      name.clear();
      value.clear();
      named = true;
      reading = &name;
    } else if (byte == kEnvironmentValue) {
      reading = &value;
    } else if (reading != nullptr) {
      if (byte == kEnvironmentEsc && i + 1 < sub_.size()) byte = static_cast<std::uint8_t>(sub_[++i]);
      reading->push_back(static_cast<char>(byte));
    }
  }
  finish();
  environment_answered_ = true;
}

void TelnetProtocol::CharsetSubnegotiation(std::string& reply) {
  auto verb = static_cast<std::uint8_t>(sub_[1]);
  std::string_view rest = std::string_view(sub_).substr(2);
  if (verb == kCharsetAccepted) {
    charset_ = std::string(rest.substr(0, 40));
    charset_answered_ = true;
  } else if (verb == kCharsetRejected) {
    charset_.clear();
    charset_answered_ = true;
  } else if (verb == kCharsetRequest && !rest.empty()) {
    // The client's own offer: the first byte separates the names. Ours are taken in our order.
    char separator = rest[0];
    std::string offered = std::string(rest.substr(1)) + separator;
    std::string chosen;
    for (std::string_view ours : {"UTF-8", "IBM437"}) {
      std::size_t at = 0;
      for (std::size_t end; chosen.empty() && (end = offered.find(separator, at)) != std::string::npos;
           at = end + 1) {
        std::string name = offered.substr(at, end - at);
        if (name.size() == ours.size() &&
            std::equal(name.begin(), name.end(), ours.begin(),
                       [](char a, char b) { return std::toupper(a) == std::toupper(b); })) {
          chosen = std::string(ours);
        }
      }
    }
    charset_ = chosen;
    charset_answered_ = true;
    PutSubnegotiation(reply, kCharset,
                      chosen.empty() ? std::string(1, static_cast<char>(kCharsetRejected))
                                     : static_cast<char>(kCharsetAccepted) + chosen);
  }
}

void TelnetProtocol::Subnegotiation(std::string& reply) {
  if (sub_.empty()) return;
  auto option = static_cast<std::uint8_t>(sub_[0]);
  auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(sub_[i]); };
  if (option == kWindowSize && sub_.size() == 5) {
    window_size_ = WindowSize{byte(1) << 8 | byte(2), byte(3) << 8 | byte(4)};
  } else if (option == kTerminalType && sub_.size() >= 2 && byte(1) == kTerminalTypeIs &&
             options_.ask_terminal_type) {
    terminal_type_.clear();
    for (std::size_t i = 2; i < sub_.size(); ++i) {
      // A terminal name is printable ASCII; anything else is not passed on.
      if (byte(i) > 32 && byte(i) < 127 && terminal_type_.size() < kLongestClientName) {
        terminal_type_.push_back(sub_[i]);
      }
    }
  } else if (option == kNewEnvironment && sub_.size() >= 2 && options_.ask_charset &&
             (byte(1) == kEnvironmentIs || byte(1) == kEnvironmentInfo)) {
    EnvironmentAnswer();
  } else if (option == kCharset && sub_.size() >= 2 && options_.ask_charset) {
    CharsetSubnegotiation(reply);
  }
}

void TelnetProtocol::Key(std::uint8_t command, std::string& data, std::string& reply) {
  char key = 0;
  switch (command) {
    case kInterruptProcess:
    case kBreak:
      key = '\x03';
      break;
    case kEraseCharacter:
      key = '\b';
      break;
    case kEraseLine:
      key = '\x15';
      break;
    case kAreYouThere:
      reply += kAreYouThereAnswer;
      return;
    default:
      return;  // no-operation, go-ahead, data mark, abort output
  }
  after_cr_ = false;
  data.push_back(key);
}

void TelnetProtocol::Receive(std::string_view network, std::string& data, std::string& reply) {
  for (char c : network) {
    auto byte = static_cast<std::uint8_t>(c);
    switch (input_) {
      case Input::kData:
        if (byte == kIac) {
          input_ = Input::kCommand;
        } else if (after_cr_ && (byte == 0 || byte == '\n')) {
          // Enter as CR NUL or CR LF: the CR has gone to the program. A client sending binary
          // sends every byte as it is.
          after_cr_ = false;
        } else {
          after_cr_ = byte == '\r' && !ClientDoes(kBinary);
          data.push_back(c);
        }
        break;
      case Input::kCommand:
        if (byte == kIac) {
          after_cr_ = false;
          data.push_back(c);
          input_ = Input::kData;
        } else if (byte >= kWill) {
          verb_ = byte;
          input_ = Input::kOption;
        } else if (byte == kSb) {
          sub_.clear();
          input_ = Input::kSub;
        } else {
          Key(byte, data, reply);
          input_ = Input::kData;
        }
        break;
      case Input::kOption:
        Command(verb_, byte, reply);
        input_ = Input::kData;
        break;
      case Input::kSub:
        if (byte == kIac) {
          input_ = Input::kSubCommand;
        } else if (sub_.size() < kLongestSubnegotiation) {
          sub_.push_back(c);
        }
        break;
      case Input::kSubCommand:
        if (byte == kIac) {  // a doubled 255 inside the subnegotiation is a data byte
          if (sub_.size() < kLongestSubnegotiation) sub_.push_back(c);
          input_ = Input::kSub;
        } else if (byte == kSe) {
          Subnegotiation(reply);
          input_ = Input::kData;
        } else {
          // A command inside a subnegotiation ends it unfinished; the command is dropped.
          input_ = Input::kData;
        }
        break;
    }
  }
}

std::string TelnetProtocol::Send(std::string_view data) {
  std::string out;
  SendTo(data, out);
  return out;
}

void TelnetProtocol::SendTo(std::string_view data, std::string& out) {
  const bool binary = ServerDoes(kBinary);
  // Runs of plain bytes go out in one piece; only a 255 (and a CR outside binary mode) needs
  // a look of its own.
  auto special = [binary](char c) {
    return static_cast<std::uint8_t>(c) == kIac || (!binary && c == '\r');
  };
  out.reserve(out.size() + data.size() + data.size() / 64 + 2);
  std::size_t at = 0;
  while (at < data.size()) {
    // Without binary mode a CR is followed by LF or NUL, so the client does not join it to
    // the next byte.
    if (sending_after_cr_) {
      if (data[at] != '\n') out.push_back('\0');
      sending_after_cr_ = false;
    }
    std::size_t run_end =
        static_cast<std::size_t>(std::find_if(data.begin() + static_cast<std::ptrdiff_t>(at),
                                              data.end(), special) -
                                 data.begin());
    out.append(data, at, run_end - at);
    at = run_end;
    if (at == data.size()) break;
    char c = data[at++];
    out.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) {
      out.push_back(c);
    } else {
      sending_after_cr_ = true;
    }
  }
}

}  // namespace pc
