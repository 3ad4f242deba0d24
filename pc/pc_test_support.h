// An emulated PC for tests: a temporary start directory for its DOS, and a sleeper that only
// adds up the time it was asked to wait, so waits cost nothing.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "pc/machine.h"
#include "pc/wire.h"
#include "tests/test_support.h"

namespace pc {

struct TestPc {
  explicit TestPc(MachineOptions options = {})
      : paths(file_system, directory.path(),
              [](const std::string&) { return std::optional<std::string>(); }),
        machine(paths, file_system, WithTestHooks(std::move(options))) {}

  // A loopback far end on port n; the machine owns it, the test drives it.
  LoopbackWire& Attach(int port_number, std::uint16_t base, int irq) {
    auto wire = std::make_unique<LoopbackWire>();
    LoopbackWire& far_end = *wire;
    machine.AttachSerialPort(port_number, base, irq, std::move(wire));
    return far_end;
  }

  testing_support::ScopedTempDir directory;
  platform::RealFileSystem file_system;
  platform::DosPaths paths;
  std::chrono::microseconds slept{0};
  int time_slices = 0;
  std::string screen;
  Machine machine;

 private:
  MachineOptions WithTestHooks(MachineOptions options) {
    if (!options.sleep) options.sleep = [this](std::chrono::microseconds d) { slept += d; };
    if (!options.teletype) options.teletype = [this](char c) { screen.push_back(c); };
    if (!options.release_time_slice) options.release_time_slice = [this] { ++time_slices; };
    return options;
  }
};

// What a wire gives within the limit, up to `count` bytes, waiting as the emulated PC does.
inline std::string ReceiveSome(Wire& wire, std::size_t count,
                               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (auto byte = wire.Receive()) {
      got.push_back(static_cast<char>(*byte));
    } else {
      WaitSet waits;
      wire.Watch(waits, true, false);
      WaitForAny(waits, std::chrono::milliseconds(10));
    }
  }
  return got;
}

}  // namespace pc
