/*
 * Blocks a caller until one of several wires has news, and implements the byte queues of the
 * in-memory wire. The two are independent: the loopback adds no descriptor to watch.
 */
#include "pc/wire.h"

#include "platform/socket.h"

namespace pc {

std::chrono::microseconds WaitForAny(const WaitSet& waits, const platform::Clock& clock,
                                     std::chrono::microseconds limit) {
  using std::chrono::microseconds;
  // A wire without a descriptor caps the wait: with a limit of 5 ms and longest at 1 ms, the
  // deadline is 1 ms away.
  limit = std::min(limit, waits.longest);
  if (waits.watches.empty() || limit <= microseconds::zero()) return microseconds::zero();
  std::vector<platform::Watch> watches;
  watches.reserve(waits.watches.size());
  for (const WaitSet::Watch& watch : waits.watches) {
    watches.push_back(platform::Watch{
        .fd = watch.descriptor, .read = watch.input, .write = watch.output, .end = watch.hang_up});
  }
  // The host counts in milliseconds: a wait shorter than one still waits one (the clock
  // rounds up), never zero, so a loop of short waits does not spin.
  const platform::Clock::Instant start = clock.Steady();
  platform::WaitFor(watches, clock, start + limit);
  // Measured because a ready descriptor ends the wait early; on a clock that stands still the
  // result is zero.
  return std::chrono::duration_cast<microseconds>(clock.Steady() - start);
}

std::optional<std::uint8_t> LoopbackWire::Receive() {
  if (input_.empty()) return std::nullopt;
  std::uint8_t byte = input_.front();
  input_.pop_front();
  return byte;
}

bool LoopbackWire::Transmit(std::uint8_t byte) {
  if (!accepting_) return false;
  // An echoed byte bypasses sent_, so TakeSent does not show it.
  if (echo_) {
    input_.push_back(byte);
  } else {
    sent_.push_back(static_cast<char>(byte));
  }
  return true;
}

void LoopbackWire::SetDtr(bool on) {
  // Counts falling edges alone: lowering a line already low adds nothing.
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
