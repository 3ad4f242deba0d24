#include "line/serve/telnet_caller.h"

namespace line::serve {

namespace {
// How long a client that answers no negotiation (a raw TCP client) holds up the start.
constexpr auto kNegotiationWait = std::chrono::milliseconds(1000);
}  // namespace

TelnetCaller::TelnetCaller(const platform::Clock& clock, platform::FileDescriptor socket,
                           std::string address, bool find_charset)
    : StreamCaller(clock, std::move(socket), std::move(address), "telnet"),
      protocol_(pc::TelnetProtocol::Options{true, find_charset}),
      find_charset_(find_charset) {}

void TelnetCaller::Receive(std::string_view network, std::string& to_program) {
  std::string reply;
  protocol_.Receive(network, to_program, reply);
  QueueReply(reply);
  TakeWindow(protocol_.window_size());
}

bool TelnetCaller::SetUp(Instant deadline, int stop) {
  Queue(protocol_.Start());
  auto settle_by = std::min(deadline, clock_.Steady() + kNegotiationWait);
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
  while (!gone_ && waiting() && clock_.Steady() < settle_by) {
    if (!WaitAndReceive(settle_by, stop)) return false;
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
  if (!facts_.charset && protocol_.Settled() && !gone_ && clock_.Steady() < settle_by) {
    Send(kCursorProbe);
    while (!gone_ && !(facts_.charset = TakeProbeAnswer(early_input_)) &&
           clock_.Steady() < settle_by) {
      if (!WaitAndReceive(settle_by, stop)) return false;
    }
    Send(kCursorProbeErased);
  }
  return !gone_;
}

}  // namespace line::serve
