#include "pc/wire.h"

#include <poll.h>

namespace pc {

std::chrono::microseconds WaitForAny(const WaitSet& waits, std::chrono::microseconds limit) {
  using namespace std::chrono;
  limit = std::min(limit, waits.longest);
  if (waits.watches.empty() || limit <= microseconds::zero()) return microseconds::zero();
  std::vector<pollfd> descriptors;
  for (const WaitSet::Watch& watch : waits.watches) {
    auto events = static_cast<short>((watch.input ? POLLIN : 0) | (watch.output ? POLLOUT : 0) |
                                     (watch.hang_up ? POLLRDHUP : 0));
    descriptors.push_back(pollfd{watch.descriptor, events, 0});
  }
  // poll counts in milliseconds: a wait shorter than one still waits one, never zero, so a
  // loop of short waits does not spin.
  auto milliseconds_left = std::max<long long>(1, duration_cast<milliseconds>(limit).count());
  auto start = steady_clock::now();
  ::poll(descriptors.data(), descriptors.size(),
         static_cast<int>(std::min<long long>(milliseconds_left, 24 * 3600 * 1000)));
  return duration_cast<microseconds>(steady_clock::now() - start);
}

std::optional<std::uint8_t> LoopbackWire::Receive() {
  if (input_.empty()) return std::nullopt;
  std::uint8_t byte = input_.front();
  input_.pop_front();
  return byte;
}

bool LoopbackWire::Transmit(std::uint8_t byte) {
  if (!accepting_) return false;
  if (echo_) {
    input_.push_back(byte);
  } else {
    sent_.push_back(static_cast<char>(byte));
  }
  return true;
}

void LoopbackWire::SetDtr(bool on) {
  if (dtr_ && !on) ++dtr_drops_;
  dtr_ = on;
}

void LoopbackWire::Type(std::string_view bytes) {
  for (char c : bytes) input_.push_back(static_cast<std::uint8_t>(c));
}

std::string LoopbackWire::TakeSent() {
  std::string sent;
  sent.swap(sent_);
  return sent;
}

}  // namespace pc
