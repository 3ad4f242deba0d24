#include "pc/telnet_protocol.h"

namespace pc {

namespace {

using namespace telnet;

// A subnegotiation longer than this is garbage; what follows is dropped until its end.
constexpr std::size_t kLongestSubnegotiation = 64;
constexpr std::uint8_t kMostTurnsOn = 4;

void Put(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

TelnetProtocol::TelnetProtocol(Options options) : options_(options) {}

bool TelnetProtocol::ServerMay(std::uint8_t option) const {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool TelnetProtocol::ClientMay(std::uint8_t option) const {
  return option == kBinary || option == kSuppressGoAhead || option == kWindowSize ||
         (option == kTerminalType && options_.ask_terminal_type);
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
}

void TelnetProtocol::Subnegotiation() {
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
      if (byte(i) > 32 && byte(i) < 127) terminal_type_.push_back(sub_[i]);
    }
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
          Subnegotiation();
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
  out.reserve(data.size() + 8);
  bool binary = ServerDoes(kBinary);
  for (char c : data) {
    auto byte = static_cast<std::uint8_t>(c);
    // Without binary mode a CR is followed by LF or NUL, so the client does not join it to
    // the next byte.
    if (sending_after_cr_ && byte != '\n') out.push_back('\0');
    sending_after_cr_ = !binary && byte == '\r';
    out.push_back(c);
    if (byte == kIac) out.push_back(c);
  }
  return out;
}

}  // namespace pc
