/*
 * Turns the text of a setting into a wire that is ready for use, or into a message that begins
 * with the variable's name. OpenWireForPort looks the setting up and sends a sound descriptor
 * setting straight to its opener, together with the caller's terminal; the others go through
 * OpenWire, which runs CheckWireSetting and then picks the opener by word or prefix. The openers
 * rely on that check having passed. Listening and pseudo-terminal wires block until the other end
 * arrives, and the notice is given before that wait.
 */
#include "line/wire_setting.h"

#include <charconv>

#include "pc/descriptor_wire.h"
#include "pc/socket_wire.h"
#include "pc/terminal_wire.h"

namespace line {

using pc::CallerTerminal;
using pc::CallerTerminalFrom;
using pc::CheckResolves;
using pc::DescriptorWire;
using pc::LoopbackWire;
using pc::ParseSocketAddress;
using pc::PtyWire;
using pc::SocketAddress;
using pc::StreamConnection;
using pc::TcpConnectWire;
using pc::TcpListenWire;
using pc::TtyWire;

namespace {

// Shown both for an unset variable and for an unknown wire. The text is kept by hand, so a new
// kind of wire has to be added here as well as to the check and the opening.
constexpr std::string_view kChoices =
    "loopback, pty, tcp-listen:HOST:PORT, tcp-connect:HOST:PORT, telnet-listen:HOST:PORT, "
    "telnet-connect:HOST:PORT, fd:N or a device path such as /dev/ttyS0";

// The prefix includes its colon, so what follows it is the bare HOST:PORT. Whether the kind
// listens also decides if port 0 is allowed.
struct SocketKind {
  std::string_view prefix;
  bool listens;
  StreamConnection::Speech speech;
};

// No prefix here begins another, so the first match is the only one and the order of the rows does
// not matter.
constexpr SocketKind kSocketKinds[] = {
    {"tcp-listen:", true, StreamConnection::Speech::kRaw},
    {"tcp-connect:", false, StreamConnection::Speech::kRaw},
    {"telnet-listen:", true, StreamConnection::Speech::kTelnet},
    {"telnet-connect:", false, StreamConnection::Speech::kTelnet},
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix simply compares
  // unequal: "fd" is not "fd:".
  return text.substr(0, prefix.size()) == prefix;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

WireChoice Failed(const std::string& variable, const std::string& reason) {
  return WireChoice{nullptr, variable + ": " + reason};
}

constexpr std::string_view kDescriptorPrefix = "fd:";

// The N of fd:N; nothing when it is not a descriptor number.
std::optional<int> DescriptorNumber(std::string_view setting) {
  // The caller must have matched the prefix first, since substr throws when the setting is shorter
  // than it.
  std::string_view digits = setting.substr(kDescriptorPrefix.size());
  int fd = -1;
  auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
  // from_chars stops at the first character that is no digit and still reports success, so "3x"
  // would pass as 3 without the test of the end. "-1" is read as a number and falls to the last
  // test; a number too large for int sets the error.
  if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size() || fd < 0) {
    return std::nullopt;
  }
  return fd;
}

WireChoice OpenSocketWire(const std::string& variable, std::string_view setting,
                          const SocketKind& kind, const platform::Clock& clock,
                          const std::function<void(std::string_view)>& notice) {
  std::string_view where = setting.substr(kind.prefix.size());
  // CheckWireSetting hands back only words, so the address is parsed again here.
  std::optional<SocketAddress> address = ParseSocketAddress(where);
  if (!address) {
    return Failed(variable, Quoted(setting) + " needs HOST:PORT with a port from " +
                                (kind.listens ? "0 (any free port)" : "1") + " to 65535");
  }
  if (!kind.listens && address->port == 0) {
    return Failed(variable, Quoted(setting) + " needs a port from 1 to 65535");
  }
  std::string shown = address->host + ":" + std::to_string(address->port);
  std::error_code error;
  if (kind.listens) {
    auto wire = TcpListenWire::Listen(*address, kind.speech, clock, error);
    if (!wire) return Failed(variable, "cannot listen on " + shown + ": " + error.message());
    // With a setting of port 0 the real port exists only once the socket listens, so it is asked
    // of the wire. The notice must come before the wait, or nobody would know where to call.
    notice(variable + ": waiting for a caller on " + address->host + ":" +
           std::to_string(wire->LocalPort()));
    wire->WaitForCaller();
    return WireChoice{std::move(wire), {}};
  }
  auto wire = TcpConnectWire::Connect(*address, kind.speech, clock, error);
  if (!wire) return Failed(variable, "cannot connect to " + shown + ": " + error.message());
  return WireChoice{std::move(wire), {}};
}

WireChoice OpenDescriptorWire(const std::string& variable, std::string_view setting,
                              CallerTerminal terminal, std::optional<int> window_fd,
                              const platform::Clock& clock) {
  // Dereferenced without a test: both callers have had the setting pass CheckWireSetting.
  int fd = *DescriptorNumber(setting);
  std::error_code error;
  // Adopt takes a negative window descriptor to mean that there is none.
  auto wire = DescriptorWire::Adopt(fd, std::move(terminal), clock, error, window_fd.value_or(-1));
  std::string name = "descriptor " + std::to_string(fd);
  // These two errors get words of their own, so they are tested before the general failure. Adopt
  // clears the error when it succeeds.
  if (error == std::errc::bad_file_descriptor) return Failed(variable, name + " is not open");
  if (error == std::errc::not_a_socket) return Failed(variable, name + " is not a stream socket");
  if (!wire) return Failed(variable, name + ": " + error.message());
  return WireChoice{std::move(wire), {}};
}

}  // namespace

std::string WireVariable(int port_number) { return "KOVA_COM" + std::to_string(port_number); }

std::string CheckWireSetting(const std::string& variable, std::string_view setting) {
  // A path passes on its leading slash alone; whether it can be opened, and is a serial device,
  // shows only in OpenWire.
  if (setting == "loopback" || setting == "pty" || StartsWith(setting, "/")) return {};
  if (StartsWith(setting, kDescriptorPrefix)) {
    if (DescriptorNumber(setting)) return {};
    return variable + ": " + Quoted(setting) + " needs a descriptor number, as fd:3";
  }
  for (const SocketKind& kind : kSocketKinds) {
    if (!StartsWith(setting, kind.prefix)) continue;
    std::optional<SocketAddress> address = ParseSocketAddress(setting.substr(kind.prefix.size()));
    // Port 0 lets a listener take any free port but names nothing to connect to.
    if (!address || (!kind.listens && address->port == 0)) {
      return variable + ": " + Quoted(setting) + " needs HOST:PORT with a port from " +
             (kind.listens ? "0 (any free port)" : "1") + " to 65535";
    }
    // The name is looked up last, so a malformed address or port is reported without a lookup.
    if (std::error_code error = CheckResolves(*address)) {
      return variable + ": cannot resolve " + Quoted(address->host) + ": " + error.message();
    }
    return {};
  }
  return variable + ": " + Quoted(setting) + " is not a wire; use " + std::string(kChoices);
}

WireChoice OpenWire(const std::string& variable, std::string_view setting,
                    const platform::Clock& clock,
                    const std::function<void(std::string_view)>& notice) {
  if (std::string problem = CheckWireSetting(variable, setting); !problem.empty()) {
    return WireChoice{nullptr, problem};
  }
  std::error_code error;
  if (setting == "loopback") return WireChoice{std::make_unique<LoopbackWire>(true), {}};
  if (setting == "pty") {
    auto wire = PtyWire::Open(clock, error);
    if (!wire) return Failed(variable, "cannot make a pseudo-terminal: " + error.message());
    // The terminal's name is chosen when it is opened, so the operator has to hear it before the
    // wait below can end.
    notice(variable + ": connect a terminal to " + wire->SlaveName());
    wire->WaitForTerminal();
    return WireChoice{std::move(wire), {}};
  }
  for (const SocketKind& kind : kSocketKinds) {
    if (StartsWith(setting, kind.prefix)) {
      return OpenSocketWire(variable, setting, kind, clock, notice);
    }
  }
  if (StartsWith(setting, kDescriptorPrefix)) {
    // Called directly, this function has no environment to read, so the terminal is left empty and
    // no window reports are taken.
    return OpenDescriptorWire(variable, setting, {}, std::nullopt, clock);
  }
  // After the check and the branches above, only a setting that begins with a slash is left.
  std::string path(setting);
  auto wire = TtyWire::Open(path, clock, error);
  if (error == std::errc::not_a_stream) return Failed(variable, path + " is not a serial device");
  if (!wire) return Failed(variable, "cannot open " + path + ": " + error.message());
  return WireChoice{std::move(wire), {}};
}

WireChoice OpenWireForPort(int port_number, const platform::DosPaths::Environment& environment,
                           const platform::Clock& clock,
                           const std::function<void(std::string_view)>& notice) {
  std::string variable = WireVariable(port_number);
  std::optional<std::string> setting = environment(variable);
  // A variable set to nothing counts as unset.
  if (!setting || setting->empty()) {
    return Failed(variable, "not set; it says which wire serves COM" + std::to_string(port_number) +
                                ": " + std::string(kChoices));
  }
  // A connection handed down comes with what its server learnt of the caller's terminal.
  if (StartsWith(*setting, kDescriptorPrefix) && CheckWireSetting(variable, *setting).empty()) {
    std::optional<std::string> window = environment(pc::kCallerWindowVariable);
    std::optional<int> window_fd;
    // A window variable that is not of the form fd:N is ignored; the call goes on without window
    // reports.
    if (window && StartsWith(*window, kDescriptorPrefix)) window_fd = DescriptorNumber(*window);
    return OpenDescriptorWire(variable, *setting, CallerTerminalFrom(environment), window_fd,
                              clock);
  }
  // A malformed setting such as fd:x also arrives here, so that OpenWire's check puts the fault
  // into words.
  return OpenWire(variable, *setting, clock, notice);
}

}  // namespace line
