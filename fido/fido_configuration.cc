/*
 * Checks that the configured network is a Fido one, reads its "key=value" lines into the gateway's
 * settings and derives the archiver commands from them. The checks of front end and archive
 * methods wait until the whole file is read, so the keys may come in any order. Each failed check
 * throws Fatal, and by then the settings may be partly filled.
 */
#include "fido/fido_configuration.h"

#include <array>
#include <string_view>

#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using toolkit::Fatal;

// The four commands end in a blank so that arguments can be appended directly; error_text does
// not.
struct Archiver {
  std::string_view method;
  std::string_view archive;
  std::string_view extract;
  std::string_view test;
  std::string_view remove;
  std::string_view error_text;
};

constexpr std::array<Archiver, 4> kArchivers = {{
    {"ZIP", "PKZIP -M ", "PKUNZIP -O ", "PKUNZIP -t ", "PKZIP -d ", "ERROR IN ZIP"},
    {"PAK", "PAK M ", "PAK E /WA ", "PAK T ", "PAK d ", "IS NOT AN ARCHIVE"},
    {"ARJ", "ARJ M ", "ARJ E /C /Y ", "ARJ T ", "ARJ d ", "IS NOT AN ARJ ARCHIVE"},
    {"LHA", "LHA M /M ", "LHA E /C /M ", "LHA T /M ", "LHA d /M ", "NO FILE FOUND"},
}};

// The result points into the constant table and so stays valid; null means an unknown method. The
// comparison is exact, which is why StoreKey turns both method names into upper case.
const Archiver* FindArchiver(const std::string& method) {
  for (const Archiver& archiver : kArchivers) {
    if (method == archiver.method) return &archiver;
  }
  return nullptr;
}

// A repeated key replaces the earlier value, except attachdir, which collects them. Unknown keys
// are ignored, and netdir sets the work directory too.
void StoreKey(FidoSettings& s, const std::string& key, const std::string& value) {
  if (key == "systemid") {
    s.systemid = value;
  } else if (key == "server") {
    s.server = value;
  } else if (key == "netdir") {
    s.netdir = value;
    s.WorkDirectory = value;
  } else if (key == "archive") {
    s.archive = toolkit::UpperCase(value);
  } else if (key == "unarchive") {
    s.unarchive = toolkit::UpperCase(value);
  } else if (key == "frontend") {
    s.frontend = value;
  } else if (key == "netdir2") {
    s.netdir2 = value;
  } else if (key == "nodelist") {
    s.nodelist = value;
  } else if (key == "attachdir") {
    s.attachdir.push_back(value);
  }
}

}  // namespace

void LoadFidoConfiguration(Gateway& gateway) {
  hostcfg::Session& session = gateway.session;
  hostcfg::Host& host = session.host;
  toolkit::Files& files = session.files;
  FidoSettings& settings = gateway.Settings;

  session.console.ShowStatus("Loading Fido Configuration");
  // The range check must come before the table lookup: a negative id cast to size_t would become a
  // huge index.
  if (host.NetworkId < 0 || host.NetworkCount() < host.NetworkId) {
    throw Fatal("Fatal Error - NETWORKID does not specify a valid network");
  }
  if (host.NetworkTable[static_cast<std::size_t>(host.NetworkId)].NetworkType != kFidoNetworkType) {
    throw Fatal("Fatal Error - NETWORKID does not specify a Fido network");
  }
  const std::string& directory = host.Paths.NetworkFilesDirectory();
  if (!files.FileExists(hostcfg::PathIn(directory, "net.1"))) {
    throw Fatal("*** Fatal Error - NET.1 missing ***");
  }
  std::string id = toolkit::IntToText(host.NetworkId);
  std::string network_file = hostcfg::PathIn(directory, "net." + id);
  if (!files.FileExists(network_file)) {
    throw Fatal("*** Fatal Error - NET." + id + " missing ***");
  }

  toolkit::BoardFile file =
      files.OpenFile(network_file, toolkit::FileMode::kInput, toolkit::FileAccess::kNotStated, 1);
  while (!file.AtEnd()) {
    std::string line = file.ReadLine();
    // The first "=" splits the line and later ones belong to the value: "netdir=C:\A=B" gives
    // "C:\A=B". Nothing is trimmed here, so "server =X" has the key "server " with a blank and is
    // ignored.
    std::size_t equals = line.find('=');
    // A line without "=" is all key: a bare "archive" empties that setting.
    if (equals == std::string::npos) {
      StoreKey(settings, line, "");
    } else {
      StoreKey(settings, line.substr(0, equals), line.substr(equals + 1));
    }
  }
  file.Close();

  // This is a search, not a comparison: the value is refused when both searches return 0, so more
  // text around either name does no harm.
  if (toolkit::FindNoCase(settings.frontend, "FRONTDOOR") == 0 &&
      toolkit::FindNoCase(settings.frontend, "STANDALONE") == 0) {
    throw Fatal("*** Fatal Error - Front End must be FrontDoor or Standalone ***");
  }
  // Packing and unpacking may use different methods. With archive=ARJ and unarchive=ZIP, packing
  // uses "ARJ M " while extracting, testing, deleting and the error text come from the ZIP row. An
  // empty value matches no row and stops the program here.
  const Archiver* packer = FindArchiver(settings.archive);
  if (packer == nullptr) throw Fatal("*** Fatal Error - Archive method is not ZIP PAK ARJ LHA ***");
  settings.ArchiveCommand = packer->archive;
  const Archiver* unpacker = FindArchiver(settings.unarchive);
  if (unpacker == nullptr) {
    throw Fatal("*** Fatal Error - Unarchive method is not ZIP PAK ARJ LHA ***");
  }
  settings.ExtractCommand = unpacker->extract;
  settings.TestCommand = unpacker->test;
  settings.DeleteCommand = unpacker->remove;
  settings.ArchiverErrorText = unpacker->error_text;

  gateway.MessageNumber = 0;
  session.console.FullScreenWindow();
}

}  // namespace fido
