#include "pc/stream_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/socket.h"

namespace pc {

namespace {

constexpr std::size_t kReadAhead = 512;
constexpr std::chrono::milliseconds kQuietRead{1};
// A caller's connection keeps little in flight, as a modem line did: what it cannot take stays
// with the program, where the transmit wait limit and the carrier watch apply to it.
constexpr int kSendBuffer = 32 * 1024;

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

StreamConnection::StreamConnection(platform::FileDescriptor descriptor, Kind kind,
                                   const platform::Clock& clock, Speech speech)
    : descriptor_(std::move(descriptor)), kind_(kind), clock_(&clock) {
  // Socket reads and writes also say MSG_DONTWAIT, so a socket whose mode another program
  // shares (and may set back) still never waits.
  platform::SetNonBlocking(descriptor_.get());
  if (kind_ == Kind::kSocket) {
    ::setsockopt(descriptor_.get(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  }
  if (speech == Speech::kTelnet) {
    telnet_.emplace();
    Queue(telnet_->Start());
  }
}

StreamConnection::~StreamConnection() { Close(kClosingTime); }

StreamConnection& StreamConnection::operator=(StreamConnection&& other) noexcept {
  if (this != &other) {
    Close(kClosingTime);
    descriptor_ = std::move(other.descriptor_);
    kind_ = other.kind_;
    clock_ = other.clock_;
    telnet_ = std::move(other.telnet_);
    input_ = std::move(other.input_);
    taken_ = other.taken_;
    output_ = std::move(other.output_);
    next_read_ = other.next_read_;
  }
  return *this;
}

void StreamConnection::HangUp() {
  Close(kHangUpTime);
  input_.clear();
  taken_ = 0;
  output_.clear();
}

void StreamConnection::Close(std::chrono::milliseconds limit) {
  if (!descriptor_.valid()) return;
  const platform::Clock& clock = *clock_;
  const platform::Clock::Instant deadline = clock.Steady() + limit;
  for (Flush(); !output_.empty() && descriptor_.valid() && clock.Steady() < deadline; Flush()) {
    std::array<platform::Watch, 1> room{platform::Watch{.fd = descriptor_.get(), .write = true}};
    if (platform::WaitFor(room, clock, deadline)) break;
  }
  if (kind_ == Kind::kSocket && descriptor_.valid()) {
    ::shutdown(descriptor_.get(), SHUT_WR);
    char discard[kReadAhead];
    // Once the time is up, what has arrived already is still read; only a wait for more ends.
    for (;;) {
      std::array<platform::Watch, 1> more{platform::Watch{.fd = descriptor_.get(), .read = true}};
      if (platform::WaitFor(more, clock, deadline) || !more[0].readable) break;
      ssize_t got = ::recv(descriptor_.get(), discard, sizeof discard, MSG_DONTWAIT);
      if (got == 0 || (got < 0 && !WouldWait(errno))) break;
    }
  }
  descriptor_.Reset();
}

void StreamConnection::ReadFailed(long result) {
  // A socket that ends or fails is a caller gone; a terminal has no such signal.
  if (socket() && (result == 0 || !WouldWait(errno))) {
    descriptor_.Reset();
    output_.clear();
  }
}

void StreamConnection::Fill() {
  if (taken_ < input_.size() || !descriptor_.valid()) return;
  const platform::Clock::Instant now = clock_->Steady();
  if (now < next_read_) return;
  input_.clear();
  taken_ = 0;
  char block[kReadAhead];
  // Telnet commands can fill a whole block and leave no data: read on while the descriptor
  // has more, so that a byte that has come is never missed.
  while (input_.empty() && descriptor_.valid()) {
    ssize_t got = socket() ? ::recv(descriptor_.get(), block, sizeof block, MSG_DONTWAIT)
                           : ::read(descriptor_.get(), block, sizeof block);
    if (got <= 0) {
      ReadFailed(got);
      next_read_ = now + kQuietRead;
      return;
    }
    std::string_view bytes(block, static_cast<std::size_t>(got));
    if (!telnet_) {
      input_.assign(bytes);
      return;
    }
    std::string reply;
    telnet_->Receive(bytes, input_, reply);
    Queue(reply);
    if (output_.size() > kOutputQueue + kMostUnreadReplies) {
      // A client that keeps asking and reads none of the answers is cut off: the carrier drops.
      descriptor_.Reset();
      output_.clear();
    }
  }
}

std::optional<std::uint8_t> StreamConnection::Receive() {
  Fill();
  if (taken_ == input_.size()) return std::nullopt;
  return static_cast<std::uint8_t>(input_[taken_++]);
}

void StreamConnection::Queue(std::string_view bytes) {
  output_ += bytes;
  Flush();
}

void StreamConnection::Flush() {
  while (!output_.empty() && descriptor_.valid()) {
    ssize_t sent = socket() ? ::send(descriptor_.get(), output_.data(), output_.size(),
                                     MSG_NOSIGNAL | MSG_DONTWAIT)
                            : ::write(descriptor_.get(), output_.data(), output_.size());
    if (sent > 0) {
      output_.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && WouldWait(errno)) {
      return;
    } else if (socket()) {
      descriptor_.Reset();  // the caller has gone
      output_.clear();
    } else {
      output_.clear();  // a terminal that refuses bytes loses them, as a line with no one on it
    }
  }
}

bool StreamConnection::Transmit(std::uint8_t byte) {
  Flush();
  if (output_.size() >= kOutputQueue) return false;
  if (!descriptor_.valid()) return true;
  char c = static_cast<char>(byte);
  if (telnet_) {
    Queue(telnet_->Send(std::string_view(&c, 1)));
  } else {
    Queue(std::string_view(&c, 1));
  }
  return true;
}

void StreamConnection::Watch(WaitSet& waits, bool input, bool output) {
  if (!descriptor_.valid()) return;
  next_read_ = {};  // after the wait, look at once
  if (input && taken_ < input_.size()) waits.AtMost(std::chrono::milliseconds(0));
  waits.Add({.descriptor = descriptor_.get(),
             .input = input,
             .output = output || !output_.empty(),
             .hang_up = socket()});
}

CallerTerminal StreamConnection::Terminal() const {
  if (!telnet_) return {};
  return CallerTerminal{telnet_->window_size(), telnet_->terminal_type()};
}

ModemLines ConnectionWire::Lines() {
  connection_.Fill();
  ModemLines lines;
  lines.carrier = connection_.connected();
  return lines;
}

void ConnectionWire::SetDtr(bool on) {
  if (!on) connection_.HangUp();
}

}  // namespace pc
