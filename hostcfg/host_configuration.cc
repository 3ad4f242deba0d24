/*
 * Fills the session's host data in two stages and stops the program with toolkit::Fatal when the
 * board's files do not support it. ReadHostConfiguration takes the network number from the command
 * line, then the settings, the board's paths and the network table. FindNetworkDirectory comes
 * after it, because it checks that number against the table and looks for the network's file in
 * one of those paths. The main directory is recognised by syspaths.cfg, which the remaining
 * functions look for or report as missing.
 */
#include "hostcfg/host_configuration.h"

#include "hostcfg/network_table.h"
#include "platform/file_system.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace hostcfg {

using toolkit::FitToWidth;
using toolkit::IntToText;

namespace {
constexpr char kSysPathsName[] = "syspaths.cfg";
const char kNotMainDirectory[] = "*** Fatal Error - Not being run from main KOVA directory";
// The board's message, and what was missing where.
std::string NotMainDirectoryMessage(toolkit::Files& files) {
  return std::string(kNotMainDirectory) + " (" + NotMainDirectoryReason(files) + ") ***";
}

}  // namespace

std::string PathIn(const std::string& directory_field, std::string_view file_name) {
  return toolkit::StripTrailingBackslash(directory_field) + "\\" + std::string(file_name);
}

void ReadHostConfiguration(Session& session, std::string_view command_tail) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  if (toolkit::Find(toolkit::UpperCase(command_tail), "NETWORKID=") == 0) {
    throw toolkit::Fatal("*** Fatal Error - NETWORKID= statement missing ***");
  }
  // The number is stored unchecked; FindNetworkDirectory is what refuses one outside the board's
  // networks.
  host.NetworkId =
      toolkit::ToInteger(toolkit::NumberFromText(toolkit::TextAfter(command_tail, "networkid=")));
  if (!files.FileExists(kSysPathsName)) {
    files.NoteFinding(kSysPathsName, toolkit::Files::Finding::kMissing);
    throw toolkit::Fatal(NotMainDirectoryMessage(files));
  }
  toolkit::BoardFile settings =
      files.OpenFile("main.cfg", toolkit::FileMode::kRandom, toolkit::FileAccess::kRead, 1,
                     main_cfg::kRecordLength);
  host.Settings.record = settings.GetRecord(1);
  // Both files use channel 1, so this one is closed before syspaths.cfg is opened.
  settings.Close();
  toolkit::BoardFile paths = files.OpenFile(kSysPathsName, toolkit::FileMode::kRandom,
                                            toolkit::FileAccess::kRead, 1, kSysPathsRecordLength);
  host.Paths = HostPaths::FromRecord(paths.GetRecord(1));
  paths.Close();
  // Set before the network table is loaded, so that the load already works with the board's own
  // main directory.
  files.Paths().SetMainDirectory(host.Paths.MainDirectory());
  LoadNetworkTable(session);
}

void ProveMainDirectory(toolkit::Files& files) {
  if (IsMainDirectory(files)) return;
  files.NoteFinding(kSysPathsName, toolkit::Files::Finding::kMissing);
  throw toolkit::Fatal(NotMainDirectoryMessage(files));
}

std::string NotMainDirectoryReason(toolkit::Files& files) {
  // Looked for in the current directory, where the program was started.
  std::filesystem::path looked_for = platform::WholePath(files.HostPath(kSysPathsName, "open"));
  return std::string(kSysPathsName) + " is not in " + looked_for.parent_path().string();
}

bool IsMainDirectory(toolkit::Files& files) {
  auto mapped = files.Paths().ToHost(kSysPathsName);
  if (mapped.error || !mapped.found) return false;
  int channel = files.LowestFreeChannel();
  // A free channel is taken so that files the caller has open are not disturbed.
  toolkit::BoardFile file = files.OpenDirect(kSysPathsName, toolkit::FileMode::kBinary,
                                             toolkit::FileAccess::kRead, channel);
  std::int64_t length = file.Length();
  file.Close();
  if (length > 0) return true;
  files.Delete(kSysPathsName);  // an empty one counts as absent, and goes as FileExists would
  return false;
}

// A normal return does not prove that the file exists, since a name that cannot be mapped also
// passes.
void RequireFile(toolkit::Files& files, const std::string& name) {
  auto mapped = files.Paths().ToHost(name);
  if (mapped.error || mapped.found) return;  // an unmapped drive is refused where used
  files.NoteFinding(name, toolkit::Files::Finding::kMissing);
  throw toolkit::Fatal("*** Fatal Error - " + name + " is missing (" +
                       platform::WholePath(mapped.path).string() + ") ***");
}

void FindNetworkDirectory(Session& session) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  const std::string id = IntToText(host.NetworkId);
  // With no networks the count is 0, so every number is refused here.
  if (host.NetworkId < 1 || host.NetworkId > host.NetworkCount()) {
    std::string has = host.NetworkCount() == 0 ? "no networks (net.0 names none)"
                      : host.NetworkCount() == 1
                          ? "network 1 only"
                          : "networks 1 to " + IntToText(host.NetworkCount());
    throw toolkit::Fatal("*** Fatal Error - NETWORKID=" + id + ": this board has " + has + " ***");
  }
  std::string name = PathIn(host.Paths.NetworkFilesDirectory(), "net." + id);
  RequireFile(files, name);
  int channel = files.LowestFreeChannel();
  toolkit::BoardFile file =
      files.OpenFile(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, channel);
  std::string whole = file.ReadBytes(static_cast<std::size_t>(file.Length()));
  file.Close();
  // Throws each time it is called, so each check below can rely on the ones before it.
  auto fatal = [&](const std::string& what) {
    throw toolkit::Fatal("*** Fatal Error - " + name + " " + what + " ***");
  };
  if (toolkit::FindNoCase(whole, "netdir=") == 0) fatal("has no netdir= line");
  std::string directory = toolkit::TextBetween(whole, "netdir=", "\r");
  std::string value = toolkit::TrimRight(directory);
  // The board keeps a path in 40 characters; a longer one cut short would name another
  // directory.
  if (value.size() > kPathWidth) {
    fatal("has netdir=" + value + ", longer than the " + IntToText(int(kPathWidth)) +
          " characters a board path has");
  }
  if (toolkit::Trim(value).empty()) fatal("has an empty netdir= line");
  auto mapped = files.Paths().ToHost(toolkit::StripTrailingBackslash(value));
  if (mapped.error) fatal("has netdir=" + value + ": " + mapped.error.message());
  std::vector<std::string> entries;
  // Listing serves as the test for a directory; the entries themselves are not used.
  if (!mapped.found || files.Host().TryList(mapped.path, entries)) {
    fatal("has netdir=" + value + ", which is not a directory (" +
          platform::WholePath(mapped.path).string() + ")");
  }
  // Stored only after every check has passed, so a failure leaves the earlier value in place.
  host.Paths.NetworkDirectory() = FitToWidth(directory, kPathWidth);
}

}  // namespace hostcfg
