#include "line/serve/rlogin_caller.h"

#include "platform/socket.h"

namespace line::serve {

namespace {

// A client that knows window reports sends its first at once when asked; one that does not
// holds up the start no longer than a telnet client that negotiates nothing.
constexpr auto kWindowWait = std::chrono::milliseconds(1000);
constexpr std::size_t kLongestOpening = 256;

}  // namespace

RloginCaller::RloginCaller(const platform::Clock& clock, platform::FileDescriptor socket,
                           std::string address)
    : StreamCaller(clock, std::move(socket), std::move(address), "rlogin") {}

void RloginCaller::Receive(std::string_view network, std::string& to_program) {
  input_.Receive(network, to_program);
  TakeWindow(input_.window());
}

bool RloginCaller::SetUp(Instant deadline, int stop) {
  std::string opening;
  std::optional<RloginHeader> header;
  std::size_t used = 0;
  std::string error;
  while (!(header = ReadRloginHeader(opening, used, error))) {
    if (!error.empty() || clock_.Steady() >= deadline) return false;
    if (!WaitAndRead(deadline, stop, opening, kLongestOpening)) return false;
  }
  facts_.user = header->server_user;
  facts_.terminal = header->terminal;
  Queue(std::string(1, kRloginAnswer));
  if (!Flush() || platform::SendUrgent(socket_.get(), kRloginAskWindow)) return false;
  Receive(std::string_view(opening).substr(used), early_input_);
  std::string more;
  auto window_by = std::min(deadline, clock_.Steady() + kWindowWait);
  while (!input_.window() && early_input_.empty() && clock_.Steady() < window_by) {
    more.clear();
    if (!WaitAndRead(window_by, stop, more, kMostUnread)) return false;
    Receive(more, early_input_);
  }
  return !gone_;
}

}  // namespace line::serve
