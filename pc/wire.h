// A wire is the far end of one emulated UART: the modem, the caller's socket or a real serial
// device. The UART asks it for bytes and modem lines and tells it about DTR, RTS and the speed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/telnet_protocol.h"
#include "platform/clock.h"

namespace pc {

// The modem-status inputs of a UART as the far end drives them.
struct ModemLines {
  bool clear_to_send = true;
  bool data_set_ready = true;
  bool ring = false;
  bool carrier = true;
};

// What one wait of the emulated PC blocks on: the descriptors of its wires and what each wire
// waits for. A wire whose changes no descriptor shows (a loopback, the modem lines of a serial
// device) shortens the wait instead, so that it is looked at again soon.
struct WaitSet {
  struct Watch {
    int descriptor = -1;
    bool input = false;    // a byte to read
    bool output = false;   // room to write
    bool hang_up = false;  // the far end closing, even while no byte is wanted
  };
  std::vector<Watch> watches;
  std::chrono::microseconds longest = std::chrono::microseconds::max();

  void Add(const Watch& watch) { watches.push_back(watch); }
  void AtMost(std::chrono::microseconds limit) { longest = std::min(longest, limit); }
};

// Blocks in the kernel until a watched descriptor is ready or the limit has passed on the
// clock; gives how long it waited by that clock. With nothing to watch it returns at once.
std::chrono::microseconds WaitForAny(const WaitSet& waits, const platform::Clock& clock,
                                     std::chrono::microseconds limit);

// What the far end told about the caller's screen (a telnet client's window and terminal).
struct CallerTerminal {
  std::optional<WindowSize> window;
  std::string type;  // empty when not told
};

class Wire {
 public:
  virtual ~Wire() = default;
  // The next byte the far end sent, when one has arrived; never waits.
  virtual std::optional<std::uint8_t> Receive() = 0;
  // Hands a byte to the far end. False when the wire cannot take it now (the transmitter
  // stays full and the UART tries again later).
  virtual bool Transmit(std::uint8_t byte) = 0;
  virtual ModemLines Lines() = 0;
  // Called when the UART's DTR or RTS output changes, and with the speed that its divisor
  // latch sets.
  virtual void SetDtr(bool on) = 0;
  virtual void SetRts(bool /*on*/) {}
  virtual void SetSpeed(long /*bits_per_second*/) {}
  // What the operator needs to know to reach it, such as "pty /dev/pts/4".
  virtual std::string Describe() const = 0;
  // Adds what a wait for this wire blocks on: a received byte when `input`, room for the held
  // byte when `output`. By default the wire is looked at again after a millisecond.
  virtual void Watch(WaitSet& waits, bool /*input*/, bool /*output*/) {
    waits.AtMost(std::chrono::milliseconds(1));
  }
  virtual CallerTerminal Terminal() const { return {}; }
  // A descriptor that becomes readable when the caller's window changes; -1 when no
  // descriptor shows it (Terminal() still tells the size the wire has heard of).
  virtual int WindowChangeDescriptor() const { return -1; }
  // True when lowering DTR has ended the call at once (a connection closes), so that nothing
  // needs the moment a modem takes to hang up.
  virtual bool HangsUpAtOnce() const { return false; }
};

// An in-memory far end. Tests type into it and read what was sent; with `echo` every byte
// sent comes straight back, as through a loopback plug.
class LoopbackWire : public Wire {
 public:
  explicit LoopbackWire(bool echo = false) : echo_(echo) {}

  std::optional<std::uint8_t> Receive() override;
  bool Transmit(std::uint8_t byte) override;
  ModemLines Lines() override { return lines_; }
  void SetDtr(bool on) override;
  void SetRts(bool on) override { rts_ = on; }
  void SetSpeed(long bits_per_second) override { speed_ = bits_per_second; }
  std::string Describe() const override { return echo_ ? "loopback" : "in-memory line"; }

  // The far end's side.
  void Type(std::string_view bytes);
  std::string TakeSent();
  void SetCarrier(bool on) { lines_.carrier = on; }
  void SetClearToSend(bool on) { lines_.clear_to_send = on; }
  // A far end that stops taking bytes, as a full socket does.
  void SetAccepting(bool on) { accepting_ = on; }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  long speed() const { return speed_; }
  int dtr_drops() const { return dtr_drops_; }

 private:
  bool echo_;
  std::deque<std::uint8_t> input_;
  std::string sent_;
  ModemLines lines_;
  bool accepting_ = true;
  bool dtr_ = true;
  bool rts_ = false;
  long speed_ = 0;
  int dtr_drops_ = 0;
};

}  // namespace pc
