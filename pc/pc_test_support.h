// An emulated PC for tests: a temporary start directory for its DOS, and a settable clock that
// only adds up the time it was asked to sleep, so waits cost nothing. A test that moves the
// time itself gives the machine its own clock.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pc/machine.h"
#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "tests/test_support.h"

namespace pc {

// A settable clock that adds up every sleep asked of it into `slept`.
class SleepCountingClock : public platform::FixedClock {
 public:
  explicit SleepCountingClock(std::chrono::microseconds& slept) : slept_(slept) {}
  void Sleep(std::chrono::microseconds duration) const override {
    slept_ += duration;
    FixedClock::Sleep(duration);
  }

 private:
  std::chrono::microseconds& slept_;
};

struct TestPc {
  explicit TestPc(MachineOptions options = {}, const platform::Clock* clock = nullptr)
      : paths(file_system, directory.path(),
              [](const std::string&) { return std::optional<std::string>(); }),
        machine(paths, file_system, clock != nullptr ? *clock : counting_clock,
                WithTestHooks(std::move(options))) {}

  // A loopback far end on port n; the machine owns it, the test drives it.
  LoopbackWire& Attach(int port_number, std::uint16_t base, int irq) {
    auto wire = std::make_unique<LoopbackWire>();
    LoopbackWire& far_end = *wire;
    machine.AttachSerialPort(port_number, base, irq, std::move(wire));
    return far_end;
  }

  const platform::Clock& clock() const { return machine.clock(); }

  testing_support::ScopedTempDir directory;
  platform::RealFileSystem file_system;
  platform::DosPaths paths;
  std::chrono::microseconds slept{0};  // by the machine's own clock
  SleepCountingClock counting_clock{slept};
  int time_slices = 0;
  std::string screen;
  Machine machine;

 private:
  MachineOptions WithTestHooks(MachineOptions options) {
    if (!options.teletype) options.teletype = [this](char c) { screen.push_back(c); };
    if (!options.release_time_slice) options.release_time_slice = [this] { ++time_slices; };
    return options;
  }
};

// What a wire gives within the limit, up to `count` bytes, waiting as the emulated PC does.
inline std::string ReceiveSome(Wire& wire, std::size_t count,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const platform::SystemClock clock;
  std::string got;
  const platform::Clock::Instant deadline = clock.Steady() + limit;
  while (got.size() < count && clock.Steady() < deadline) {
    if (auto byte = wire.Receive()) {
      got.push_back(static_cast<char>(*byte));
    } else {
      WaitSet waits;
      wire.Watch(waits, true, false);
      WaitForAny(waits, clock, std::chrono::milliseconds(10));
    }
  }
  return got;
}

}  // namespace pc
