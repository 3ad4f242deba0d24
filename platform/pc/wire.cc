/*
 * An in-memory wire: Type queues input for Receive, and Transmit either echoes into that same
 * queue or collects bytes for TakeSent, refusing them while accepting_ is off.
 */
#include "platform/pc/wire.h"

namespace platform::pc {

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
  // Counts only the change from on to off, so lowering DTR twice adds one.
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

}  // namespace platform::pc
