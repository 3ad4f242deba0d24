/*
 * Moves bytes between a caller's socket and the line program. Output gathers in outgoing_, and
 * Flush sends as much as the socket takes, leaving the rest for a later call. Input that comes
 * during the set-up waits in early_input_, and Pump hands it over before anything newer. The
 * methods share gone_, set when the connection ends or fails or the caller leaves too many replies
 * unread; after that the loops here stop reading and sending.
 */
#include "line/serve/stream_caller.h"

#include <array>

#include "pc/telnet_protocol.h"
#include "platform/socket.h"

namespace line::serve {

namespace {

// Output the program may have queued for a caller who is slow to take it.
constexpr std::size_t kMostQueued = 64 * 1024;

}  // namespace

StreamCaller::StreamCaller(const platform::Clock& clock, platform::FileDescriptor socket,
                           std::string address, std::string protocol)
    : clock_(clock), socket_(std::move(socket)) {
  facts_.protocol = std::move(protocol);
  facts_.address = std::move(address);
}

// A write that takes nothing without an error means the socket is full for now, so the rest stays
// queued. If 100 bytes of replies and 900 of output wait and 950 go out, replies_ drops from 100
// to the 50 still queued.
bool StreamCaller::Flush() {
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

void StreamCaller::Queue(std::string_view network) {
  outgoing_.append(network);
  Flush();
}

void StreamCaller::QueueReply(std::string_view reply) {
  if (reply.empty() || gone_) return;
  outgoing_.append(reply);
  replies_ += reply.size();
  Flush();
  // Checked after Flush, so replies the socket took at once do not count.
  if (replies_ > pc::kMostUnreadReplies) {
    fault_ = "it asked for more than " + std::to_string(pc::kMostUnreadReplies) + " bytes of " +
             facts_.protocol + " replies without reading them";
    gone_ = true;
  }
}

bool StreamCaller::WaitAndRead(Instant until, int stop, std::string& network, std::size_t most) {
  std::array<platform::Watch, 2> watches{
      platform::Watch{socket_.get(), true, !outgoing_.empty()}, platform::Watch{stop, true}};
  if (platform::WaitFor(watches, clock_, until) || watches[1].readable) return false;
  Flush();
  std::array<char, 4096> buffer;
  while (!gone_ && network.size() < most) {
    std::size_t got = 0;
    std::error_code error = platform::ReadSome(
        socket_.get(), buffer.data(), std::min(buffer.size(), most - network.size()), got);
    if (error == std::errc::resource_unavailable_try_again) break;
    if (error || got == 0) {
      gone_ = true;
      break;
    }
    network.append(buffer.data(), got);
  }
  return !gone_ && network.size() < most;
}

bool StreamCaller::WaitAndReceive(Instant until, int stop) {
  std::array<platform::Watch, 2> watches{
      platform::Watch{socket_.get(), true, !outgoing_.empty()}, platform::Watch{stop, true}};
  if (platform::WaitFor(watches, clock_, until) || watches[1].readable) return false;
  std::string typed;
  bool here = Pump(typed, kMostUnread - std::min(kMostUnread, early_input_.size()));
  early_input_ += typed;
  return here;
}

// `room` falls by the data the protocol yields, not by the bytes read, so input that is all
// negotiation uses none of it; the limit of 16 reads of at most 4096 bytes, 64 KiB in all, then
// ends the loop.
bool StreamCaller::Pump(std::string& to_program, std::size_t room) {
  std::size_t early = std::min(room, early_input_.size());
  to_program.append(early_input_, 0, early);
  early_input_.erase(0, early);
  room -= early;
  std::array<char, 4096> buffer;
  // No protocol makes more data than it gets, so reading `room` bytes at most keeps within it.
  for (int reads = 0; reads < 16 && room > 0 && !gone_; ++reads) {
    std::size_t got = 0;
    std::error_code error =
        platform::ReadSome(socket_.get(), buffer.data(), std::min(room, buffer.size()), got);
    if (error == std::errc::resource_unavailable_try_again) break;
    if (error || got == 0) {
      gone_ = true;
      break;
    }
    std::size_t before = to_program.size();
    Receive(std::string_view(buffer.data(), got), to_program);
    room -= std::min(room, to_program.size() - before);
  }
  Flush();
  return !gone_;
}

// With 65,000 bytes queued and 10 of framing, 526 of the 65,536 are left. The comparison comes
// first because the unsigned subtraction would wrap.
std::size_t StreamCaller::Room() const {
  std::size_t used = outgoing_.size() + FramingBytes();
  return used >= kMostQueued ? 0 : kMostQueued - used;
}

void StreamCaller::Send(std::string_view bytes) {
  Encode(bytes, outgoing_);
  Flush();
}

// What is queued gets until the deadline to go out before the socket is shut; a caller already
// gone fails the first Flush and is closed at once.
void StreamCaller::HangUp(Instant deadline, int) {
  while (Flush() && !outgoing_.empty() && clock_.Steady() < deadline) {
    std::array<platform::Watch, 1> watch{platform::Watch{socket_.get(), false, true}};
    if (platform::WaitFor(watch, clock_, deadline) || watch[0].hung_up) break;
  }
  platform::ShutDown(socket_.get());
  socket_.Reset();
}

}  // namespace line::serve
