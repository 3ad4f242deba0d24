#include "line/serve/telnet_caller.h"

#include <array>

#include "platform/socket.h"

namespace line::serve {

namespace {
// Output the program may have queued for a caller who is slow to take it.
constexpr std::size_t kMostQueued = 64 * 1024;
// How long a client that answers no negotiation (a raw TCP client) holds up the start.
constexpr auto kNegotiationWait = std::chrono::milliseconds(1000);

std::chrono::milliseconds Until(CallerConnection::Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                    CallerConnection::Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}
}  // namespace

TelnetCaller::TelnetCaller(platform::FileDescriptor socket, std::string address,
                           bool find_charset)
    : socket_(std::move(socket)),
      protocol_(pc::TelnetProtocol::Options{true, find_charset}),
      find_charset_(find_charset) {
  facts_.protocol = "telnet";
  facts_.address = std::move(address);
}

bool TelnetCaller::Flush() {
  while (!outgoing_.empty() && !gone_) {
    std::size_t wrote = 0;
    if (platform::WriteSome(socket_.get(), outgoing_, wrote)) {
      gone_ = true;
    } else if (wrote == 0) {
      break;
    }
    outgoing_.erase(0, wrote);
  }
  // Replies and output are sent in the order they came; whatever is left queued counts
  // against the replies' own bound first, which is what keeps it small.
  replies_ = std::min(replies_, outgoing_.size());
  return !gone_;
}

bool TelnetCaller::Pump(std::string& to_program, std::size_t room) {
  std::size_t early = std::min(room, early_input_.size());
  to_program.append(early_input_, 0, early);
  early_input_.erase(0, early);
  room -= early;
  std::array<char, 4096> buffer;
  // The protocol never makes more data than it gets, so reading `room` bytes at most keeps
  // within it.
  for (int reads = 0; reads < 16 && room > 0 && !gone_; ++reads) {
    std::size_t got = 0;
    std::error_code error =
        platform::ReadSome(socket_.get(), buffer.data(), std::min(room, buffer.size()), got);
    if (error == std::errc::resource_unavailable_try_again) break;
    if (error || got == 0) {
      gone_ = true;
      break;
    }
    std::string reply;
    std::size_t before = to_program.size();
    protocol_.Receive(std::string_view(buffer.data(), got), to_program, reply);
    room -= std::min(room, to_program.size() - before);
    outgoing_ += reply;
    replies_ += reply.size();
    if (replies_ > pc::kMostUnreadReplies) {
      fault_ = "it asked for more than " + std::to_string(pc::kMostUnreadReplies) +
               " bytes of telnet replies without reading them";
      gone_ = true;
    }
  }
  // A client may report its window again at any time: the caller resized it.
  if (auto size = protocol_.window_size()) {
    facts_.columns = size->columns;
    facts_.rows = size->rows;
  }
  Flush();
  return !gone_;
}

bool TelnetCaller::WaitAndPump(Clock::time_point until, int stop) {
  std::array<platform::Watch, 2> watches{platform::Watch{socket_.get(), true, !outgoing_.empty()},
                                         platform::Watch{stop, true}};
  if (platform::WaitFor(watches, Until(until)) || watches[1].readable) return false;
  std::string typed;
  bool here = Pump(typed, kMostUnread - std::min(kMostUnread, early_input_.size()));
  early_input_ += typed;
  return here;
}

bool TelnetCaller::SetUp(Clock::time_point deadline, int stop) {
  outgoing_ = protocol_.Start();
  auto settle_by = std::min(deadline, Clock::now() + kNegotiationWait);
  // The window size, the terminal type, the environment and the character set come in
  // subnegotiations after the client agrees to send them.
  auto waiting = [this] {
    using namespace pc::telnet;
    return !protocol_.Settled() ||
           (protocol_.ClientDoes(kWindowSize) && !protocol_.window_size()) ||
           (protocol_.ClientDoes(kTerminalType) && protocol_.terminal_type().empty()) ||
           (protocol_.ClientDoes(kNewEnvironment) && !protocol_.environment_answered()) ||
           ((protocol_.ClientDoes(kCharset) || protocol_.ServerDoes(kCharset)) &&
            !protocol_.charset_answered());
  };
  while (!gone_ && waiting() && Clock::now() < settle_by) {
    if (!WaitAndPump(settle_by, stop)) return false;
  }
  if (auto size = protocol_.window_size()) {
    facts_.columns = size->columns;
    facts_.rows = size->rows;
  }
  facts_.terminal = protocol_.terminal_type();
  if (!find_charset_) return !gone_;
  facts_.charset = CharsetNamed(protocol_.charset());
  if (!facts_.charset) {
    facts_.charset = CharsetOfLocale(protocol_.environment("LC_ALL"),
                                     protocol_.environment("LC_CTYPE"),
                                     protocol_.environment("LANG"));
  }
  // A client that negotiated but told nothing of its charset is asked where a UTF-8
  // character leaves the cursor; one that answers no negotiation (a raw link) is not
  // written to.
  if (!facts_.charset && protocol_.Settled() && !gone_ && Clock::now() < settle_by) {
    Send(kCursorProbe);
    while (!gone_ && !(facts_.charset = TakeProbeAnswer(early_input_)) &&
           Clock::now() < settle_by) {
      if (!WaitAndPump(settle_by, stop)) return false;
    }
    Send(kCursorProbeErased);
  }
  return !gone_;
}

std::size_t TelnetCaller::Room() const {
  return outgoing_.size() >= kMostQueued ? 0 : kMostQueued - outgoing_.size();
}

void TelnetCaller::Send(std::string_view bytes) {
  protocol_.SendTo(bytes, outgoing_);
  Flush();
}

void TelnetCaller::HangUp(Clock::time_point deadline, int) {
  while (Flush() && !outgoing_.empty() && Clock::now() < deadline) {
    std::array<platform::Watch, 1> watch{platform::Watch{socket_.get(), false, true}};
    if (platform::WaitFor(watch, Until(deadline)) || watch[0].hung_up) break;
  }
  platform::ShutDown(socket_.get());
  socket_.Reset();
}

}  // namespace line::serve
