// An example gateway over the KOVA Fido toolkit: every host message in a file becomes a stored
// message in the Fido network's netdir, and all of them are packed into one new type-2 packet.
//
//   gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]
//
// MESSAGES holds host messages one after another, each a 582-byte host message header and
// then as many bytes of text as its text length field says. Run it from the board's main
// directory, like the board's own programs.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <kova/fido/fido_configuration.h>
#include <kova/fido/gateway.h>
#include <kova/fido/gateway_tables.h>
#include <kova/fido/host_message_file.h>
#include <kova/fido/packet_format.h>
#include <kova/fido/packing.h>
#include <kova/hostcfg/host_configuration.h>
#include <kova/platform/clock.h>
#include <kova/platform/dos_path.h>
#include <kova/platform/file_system.h>
#include <kova/platform/terminal.h>
#include <kova/toolkit/console.h>
#include <kova/toolkit/errors.h>
#include <kova/toolkit/files.h>
#include <kova/toolkit/text.h>

namespace {

// The identity goes into the PID and tear lines of the exported messages and names the trace.
const toolkit::Identity kIdentity{"KOVA Gateway Example", "KGATE", "1.0", "1st March 2024"};

constexpr int kExitFatal = 1;
constexpr int kExitFileError = 2;
constexpr int kExitUsage = 64;

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3 || arguments.size() > 4 ||
      !toolkit::UpperCase(arguments[0]).starts_with("NETWORKID=")) {
    std::cerr << "Usage: gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]\n";
    return kExitUsage;
  }
  const std::string password = arguments.size() == 4 ? arguments[3] : "";
  if (password.size() > fido::packet_format::kPasswordWidth) {
    std::cerr << "gateway: a packet password has at most 8 characters\n";
    return kExitUsage;
  }
  // Host paths, so that they do not depend on where the run moves the current directory.
  const std::string messages = std::filesystem::absolute(arguments[1]).lexically_normal();
  const std::string packet = std::filesystem::absolute(arguments[2]).lexically_normal();
  if (!std::filesystem::is_regular_file(messages)) {
    std::cerr << "gateway: " << messages << ": no such file\n";
    return kExitFileError;
  }
  if (std::filesystem::exists(packet)) {
    std::cerr << "gateway: " << packet << " exists already; name a new packet\n";
    return kExitFileError;
  }

  platform::PlainTerminal status(stderr);  // the toolkit's status lines
  platform::RealFileSystem file_system;
  platform::DosPaths paths(std::filesystem::current_path());
  platform::SystemClock clock;
  toolkit::Files files(file_system, paths, clock, kIdentity.short_name);
  toolkit::Console console(status, files, kIdentity);
  hostcfg::Host host;
  try {
    hostcfg::Session session{files, console, host, hostcfg::Net0Keys::FromEnvironment()};
    fido::Gateway gateway(session);
    std::string trace_name;
    files.TraceFile(trace_name, "OPEN");
    hostcfg::ReadHostConfiguration(session, arguments[0]);
    fido::LoadFidoConfiguration(gateway);
    fido::LoadGatewayTables(gateway);

    std::vector<std::string> stored = fido::ExportHostMessageFiles(gateway, {messages});
    fido::PackOptions options;
    options.password = password;
    if (!stored.empty()) fido::PackStoredMessages(gateway, packet, stored, options);
    console.Flush();
    for (const std::string& name : stored) {
      std::cout << files.HostPath(name, "open").string() << "\n";
    }
    std::cout << "packed " << stored.size() << " message" << (stored.size() == 1 ? "" : "s")
              << " into " << packet << "\n";
    files.TraceFile(trace_name, "CLOSE");
    return 0;
  } catch (const toolkit::Fatal& fatal) {
    console.Flush();
    std::cerr << fatal.what() << "\n";
    return kExitFatal;
  } catch (const toolkit::FileError& error) {
    console.Flush();
    std::cerr << "gateway: " << error.what() << "\n";
    return kExitFileError;
  }
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
