// An example gateway over the KOVA Fido toolkit: every host message in a file becomes a stored
// message in the Fido network's netdir, and all of them are packed into one new type-2 packet.
//
//   gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]
//
// MESSAGES holds host messages one after another, each a 582-byte host message header and
// then as many bytes of text as its text length field says. Run it from the board's main
// directory, like the board's own programs.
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
#include <kova/toolkit/exit_status.h>
#include <kova/toolkit/files.h>
#include <kova/toolkit/program.h>
#include <kova/toolkit/text.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The identity goes into the PID and tear lines of the exported messages and names the trace.
const toolkit::Identity kIdentity{"KOVA Gateway Example", "KGATE", "1.0", "1st March 2024"};

const char kUsage[] = "Usage: gateway NETWORKID=<n> MESSAGES PACKET [PASSWORD]\n";

int Run(const std::vector<std::string>& arguments, platform::Terminal& status) {
  if (arguments.size() == 1 && arguments[0] == "--help") {
    std::cout << kUsage;
    return toolkit::kExitDone;
  }
  if (arguments.size() < 3 || arguments.size() > 4 ||
      !toolkit::UpperCase(arguments[0]).starts_with("NETWORKID=")) {
    throw toolkit::UsageError("give NETWORKID=<n>, the MESSAGES file and a new PACKET");
  }
  const std::string password = arguments.size() == 4 ? arguments[3] : "";
  if (password.size() > fido::packet_format::kPasswordWidth) {
    throw toolkit::UsageError("a packet password has at most 8 characters");
  }
  // Host paths, so that they do not depend on where the run moves the current directory.
  const std::string messages = platform::WholePath(arguments[1]).lexically_normal();
  const std::string packet = platform::WholePath(arguments[2]).lexically_normal();

  platform::RealFileSystem file_system;
  std::int64_t length = 0;
  if (std::error_code error = file_system.Measure(messages, length)) {
    throw toolkit::FileError("cannot read " + messages + ": " + error.message());
  }
  // The packet must be new and its folder writable: found out only at packing, the messages
  // would be exported already and left behind. The empty file made here goes again at once.
  {
    std::error_code error;
    file_system.Open(
        packet, {.access = platform::Access::kWrite, .create = true, .must_be_new = true}, error);
    if (error == std::errc::file_exists) {
      throw toolkit::FileError(packet + " exists already; name a new packet");
    }
    if (error) throw toolkit::FileError("cannot create " + packet + ": " + error.message());
    if (std::error_code removed = file_system.Remove(packet)) {
      throw toolkit::FileError("cannot remove " + packet + ": " + removed.message());
    }
  }
  std::filesystem::path start;
  if (std::error_code error = platform::CurrentDirectory(start)) {
    throw toolkit::FileError("cannot find the current directory: " + error.message());
  }
  platform::DosPaths paths(file_system, start);
  platform::SystemClock clock;
  toolkit::Files files(file_system, paths, clock, kIdentity.short_name);
  toolkit::Console console(status, files, kIdentity);
  hostcfg::Host host;
  hostcfg::Session session{files, console, host, hostcfg::Net0Keys::FromEnvironment()};
  fido::Gateway gateway(session);
  hostcfg::ProveMainDirectory(files);  // a run started elsewhere leaves no trace there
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
  return toolkit::kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  platform::PlainTerminal status(stderr);  // the toolkit's status lines
  return toolkit::RunProgram({"gateway", std::cerr, [&] { status.Flush(); }},
                             [&] { return Run(arguments, status); });
}
