// Which wire serves serial port n, from the environment variable KOVA_COM<n>:
//   loopback                  bytes sent come straight back
//   pty                       a pseudo-terminal; its name is told through the notice
//   tcp-listen:HOST:PORT      waits for one caller (the notice says where)
//   tcp-connect:HOST:PORT     connects out
//   fd:N                      a connected stream socket handed down as descriptor N
//   /dev/ttyS0 (any path)     a real serial device
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/pc/wire.h"

namespace platform::pc {

struct WireChoice {
  std::unique_ptr<Wire> wire;
  std::string error;  // names the variable and what is wrong; empty when a wire was made
};

std::string WireVariable(int port_number);

// Makes the wire a setting names. `notice` hears what the operator must know (the
// pseudo-terminal's name, the address a listening wire waits on) before anything waits.
WireChoice OpenWire(const std::string& variable, std::string_view setting,
                    const std::function<void(std::string_view)>& notice);

// The wire of port n as KOVA_COM<n> sets it; an unset variable is an error that names it.
WireChoice OpenWireForPort(int port_number, const DosPaths::Environment& environment,
                           const std::function<void(std::string_view)>& notice);

}  // namespace platform::pc
