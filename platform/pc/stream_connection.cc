#include "platform/pc/stream_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform::pc {

namespace {

constexpr std::size_t kReadAhead = 512;

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

StreamConnection::StreamConnection(FileDescriptor descriptor, Kind kind, Speech speech)
    : descriptor_(std::move(descriptor)), kind_(kind) {
  // Socket reads and writes also say MSG_DONTWAIT, so a socket whose mode another program
  // shares (and may set back) still never waits.
  SetNonBlocking(descriptor_.get());
  if (speech == Speech::kTelnet) {
    telnet_.emplace();
    Queue(telnet_->Start());
  }
}

void StreamConnection::HangUp() {
  descriptor_.Reset();
  input_.clear();
  taken_ = 0;
  output_.clear();
}

void StreamConnection::ReadFailed(long result) {
  // A socket that ends or fails is a caller gone; a terminal has no such signal.
  if (kind_ == Kind::kSocket && (result == 0 || !WouldWait(errno))) HangUp();
}

void StreamConnection::Fill() {
  if (taken_ < input_.size() || !descriptor_.valid()) return;
  input_.clear();
  taken_ = 0;
  char block[kReadAhead];
  // Telnet commands can fill a whole block and leave no data: read on while the descriptor
  // has more, so that a byte that has come is never missed.
  while (input_.empty() && descriptor_.valid()) {
    ssize_t got = kind_ == Kind::kSocket
                      ? ::recv(descriptor_.get(), block, sizeof block, MSG_DONTWAIT)
                      : ::read(descriptor_.get(), block, sizeof block);
    if (got <= 0) {
      ReadFailed(got);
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
    ssize_t sent =
        kind_ == Kind::kSocket
            ? ::send(descriptor_.get(), output_.data(), output_.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
            : ::write(descriptor_.get(), output_.data(), output_.size());
    if (sent > 0) {
      output_.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && WouldWait(errno)) {
      return;
    } else if (kind_ == Kind::kSocket) {
      HangUp();  // the caller has gone
    } else {
      output_.clear();  // a terminal that refuses bytes loses them, as a line with no one on it
    }
  }
}

bool StreamConnection::Transmit(std::uint8_t byte) {
  Flush();
  if (!output_.empty()) return false;
  if (!descriptor_.valid()) return true;
  char c = static_cast<char>(byte);
  if (telnet_) {
    Queue(telnet_->Send(std::string_view(&c, 1)));
  } else {
    Queue(std::string_view(&c, 1));
  }
  return true;
}

void StreamConnection::Watch(WaitSet& waits, bool input, bool output) const {
  if (!descriptor_.valid()) return;
  if (input && taken_ < input_.size()) waits.AtMost(std::chrono::milliseconds(0));
  waits.Add({.descriptor = descriptor_.get(),
             .input = input,
             .output = output || !output_.empty(),
             .hang_up = kind_ == Kind::kSocket});
}

CallerTerminal StreamConnection::Terminal() const {
  if (!telnet_) return {};
  return CallerTerminal{telnet_->window_size(), telnet_->terminal_type()};
}

}  // namespace platform::pc
