/*
 * Turns the text of an environment setting into a connected or waiting wire. OpenWireForPort looks
 * the variable up and passes its value to OpenWire, which tries the fixed words first, then the
 * prefixes, then a device path. Each way out gives a WireChoice with either a wire or an error
 * that starts with the variable's name, so a caller can test the pointer and print the text.
 */
#include "platform/pc/wire_setting.h"

#include <charconv>

#include "platform/pc/descriptor_wire.h"
#include "platform/pc/socket_wire.h"
#include "platform/pc/terminal_wire.h"

namespace platform::pc {

namespace {

constexpr std::string_view kChoices =
    "loopback, pty, tcp-listen:HOST:PORT, tcp-connect:HOST:PORT, fd:N or a device path such "
    "as /dev/ttyS0";

bool StartsWith(std::string_view text, std::string_view prefix) {
  // substr stops at the end of the text, so a text shorter than the prefix compares unequal and is
  // not read past its end.
  return text.substr(0, prefix.size()) == prefix;
}

WireChoice Failed(const std::string& variable, const std::string& reason) {
  return WireChoice{nullptr, variable + ": " + reason};
}

}  // namespace

std::string WireVariable(int port_number) { return "KOVA_COM" + std::to_string(port_number); }

WireChoice OpenWire(const std::string& variable, std::string_view setting,
                    const std::function<void(std::string_view)>& notice) {
  std::string error;
  if (setting == "loopback") return WireChoice{std::make_unique<LoopbackWire>(true), {}};
  if (setting == "pty") {
    auto wire = PtyWire::Open(error);
    if (!wire) return Failed(variable, error);
    // The name is read while this function still owns the wire; the return below moves it away.
    notice(variable + ": connect a terminal to " + wire->SlaveName());
    return WireChoice{std::move(wire), {}};
  }
  for (std::string_view kind : {"tcp-listen:", "tcp-connect:"}) {
    if (!StartsWith(setting, kind)) continue;
    std::string host, port;
    if (!SplitHostPort(std::string(setting.substr(kind.size())), host, port)) {
      return Failed(variable, "\"" + std::string(setting) + "\" lacks HOST:PORT");
    }
    if (kind == "tcp-connect:") {
      auto wire = TcpConnectWire::Connect(host, port, error);
      if (!wire) return Failed(variable, error);
      return WireChoice{std::move(wire), {}};
    }
    auto wire = TcpListenWire::Listen(host, port, error);
    if (!wire) return Failed(variable, error);
    // Told before WaitForCaller, because the operator needs the address in order to make the call
    // being waited for. The port is the one the wire reports, not the text of the setting.
    notice(variable + ": waiting for a caller on " + host + ":" +
           std::to_string(wire->LocalPort()));
    wire->WaitForCaller();
    return WireChoice{std::move(wire), {}};
  }
  if (StartsWith(setting, "fd:")) {
    std::string_view digits = setting.substr(3);
    int fd = -1;
    auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    // from_chars stops at the first character that is no digit, so "fd:3x" parses 3 and is caught
    // by the end check; "fd:-1" parses whole and is caught by the sign check.
    if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size() || fd < 0) {
      return Failed(variable,
                    "\"" + std::string(setting) + "\" needs a descriptor number, as fd:3");
    }
    auto wire = DescriptorWire::Adopt(fd, error);
    if (!wire) return Failed(variable, error);
    return WireChoice{std::move(wire), {}};
  }
  if (StartsWith(setting, "/")) {
    auto wire = TtyWire::Open(std::string(setting), error);
    if (!wire) return Failed(variable, error);
    return WireChoice{std::move(wire), {}};
  }
  return Failed(variable,
                "\"" + std::string(setting) + "\" is not a wire; use " + std::string(kChoices));
}

WireChoice OpenWireForPort(int port_number, const DosPaths::Environment& environment,
                           const std::function<void(std::string_view)>& notice) {
  std::string variable = WireVariable(port_number);
  std::optional<std::string> setting = environment(variable);
  // An empty value counts as unset, so the operator gets the list of choices and not a complaint
  // about an empty wire name.
  if (!setting || setting->empty()) {
    return Failed(variable, "not set; it says which wire serves COM" + std::to_string(port_number) +
                                ": " + std::string(kChoices));
  }
  return OpenWire(variable, *setting, notice);
}

}  // namespace platform::pc
