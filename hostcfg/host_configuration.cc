#include "hostcfg/host_configuration.h"

#include "hostcfg/network_table.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace hostcfg {

using toolkit::FitToWidth;
using toolkit::IntToText;

std::string PathIn(const std::string& directory_field, std::string_view file_name) {
  return toolkit::StripTrailingBackslash(directory_field) + "\\" + std::string(file_name);
}

void ReadHostConfiguration(Session& session, std::string_view command_tail) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  if (toolkit::Find(toolkit::UpperCase(command_tail), "NETWORKID=") == 0) {
    throw toolkit::Fatal("*** Fatal Error - NETWORKID= statement missing ***");
  }
  host.NetworkId =
      toolkit::ToInteger(toolkit::NumberFromText(toolkit::TextAfter(command_tail, "networkid=")));
  if (!files.FileExists("syspaths.cfg")) {
    throw toolkit::Fatal("*** Fatal Error - Not being run from main KOVA directory ***");
  }
  files.OpenFile("main.cfg", "RANDOM", "READ", 1, main_cfg::kRecordLength);
  host.Settings.record = files.GetRecord(1, 1);
  files.Close(1);
  files.OpenFile("syspaths.cfg", "RANDOM", "READ", 1, kSysPathsRecordLength);
  host.Paths = HostPaths::FromRecord(files.GetRecord(1, 1));
  files.Close(1);
  files.Paths().SetMainDirectory(host.Paths.MainDirectory());
  LoadNetworkTable(session);
}

void FindNetworkDirectory(Session& session) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  int channel = files.LowestFreeChannel();
  std::string name = PathIn(host.Paths.NetworkFilesDirectory(), "net." + IntToText(host.NetworkId));
  files.OpenFile(name, "BINARY", "READ", channel, 0);
  std::string whole = files.ReadBytes(channel, static_cast<std::size_t>(files.Length(channel)));
  files.Close(channel);
  std::string directory = toolkit::TextBetween(whole, "netdir=", "\r");
  host.Paths.NetworkDirectory() = FitToWidth(directory, kPathWidth);
}

}  // namespace hostcfg
