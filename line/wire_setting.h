// Which wire serves serial port n, from the environment variable KOVA_COM<n>. The wires report
// their failures as error codes; the words that name the variable and the setting are made
// here.
//   loopback                  bytes sent come straight back
//   pty                       a pseudo-terminal; its name is told through the notice
//   tcp-listen:HOST:PORT      waits for one caller (the notice says where), raw bytes
//   tcp-connect:HOST:PORT     connects out, raw bytes
//   telnet-listen:HOST:PORT   as tcp-listen, speaking telnet to the caller
//   telnet-connect:HOST:PORT  as tcp-connect, speaking telnet
//   fd:N                      a connected stream socket handed down as descriptor N (by
//                             kova-line serve, which speaks telnet or SSH to the caller)
// A listening port of 0 picks any free port.
//   /dev/ttyS0 (any path)     a real serial device
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pc/wire.h"
#include "platform/clock.h"
#include "platform/dos_path.h"

namespace line {

struct WireChoice {
  std::unique_ptr<pc::Wire> wire;
  std::string error;  // names the variable and what is wrong; empty when a wire was made
};

std::string WireVariable(int port_number);

// Checks a setting without opening anything: a known word, a port in range, a host that
// resolves. Empty when sound, else what is wrong, naming the variable.
std::string CheckWireSetting(const std::string& variable, std::string_view setting);

// Makes the wire a setting names (checked first). `notice` hears what the operator must know (the
// pseudo-terminal's name, the address a listening wire waits on) before anything waits. The
// wire's waits are timed on `clock` (the program's), which must outlive it.
WireChoice OpenWire(const std::string& variable, std::string_view setting,
                    const platform::Clock& clock,
                    const std::function<void(std::string_view)>& notice);

// The wire of port n as KOVA_COM<n> sets it; an unset variable is an error that names it.
WireChoice OpenWireForPort(int port_number, const platform::DosPaths::Environment& environment,
                           const platform::Clock& clock,
                           const std::function<void(std::string_view)>& notice);

}  // namespace line
