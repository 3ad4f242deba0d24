#include "hostcfg/network_table.h"

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "toolkit/errors.h"
#include "toolkit/scratch_file.h"
#include "toolkit/text.h"

namespace hostcfg {

using toolkit::FitToWidth;
using toolkit::IntToText;

namespace {

// net.0 counts its networks by its length in records, a partial record rounding to the
// nearest whole one (halves to even).
int NetworkCountOf(toolkit::Files& files, const std::string& name) {
  toolkit::BoardFile file =
      files.OpenFile(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, 1);
  int count = toolkit::ToInteger(static_cast<double>(file.Length()) / double(kNet0RecordLength));
  file.Close();
  return count < 0 ? 0 : count;
}

void ChangeToField(toolkit::Files& files, std::string& field) {
  std::string path = field;
  toolkit::ChangeDirectory(files, path);
  field = FitToWidth(path, kPathWidth);
}

std::optional<platform::FolderLock> TakeFolderLock(toolkit::Files& files,
                                                   const std::string& directory_field) {
  std::string folder = toolkit::StripTrailingBackslash(directory_field);
  std::filesystem::path host = files.HostPath(folder, "lock");
  std::error_code error;
  auto lock = platform::FolderLock::Take(host, error);
  // A folder that is not there is refused by the first open in it, with the file's name.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return std::nullopt;
  }
  if (error) {
    throw toolkit::FileError::Refused("lock", folder, platform::WholePath(host).string(),
                                      error.message(), "for the interchange file");
  }
  return lock;
}

std::string DecodeName(std::string_view scrambled, const Net0Keys& keys) {
  std::string name;
  for (char byte : scrambled) {
    int d = static_cast<std::uint8_t>(byte) - keys.name_subtrahend;
    d ^= keys.name_key;
    if (d < 0) d += 256;
    auto plain = static_cast<char>(d & 0xFF);
    // A CR would end the interchange line early and code 26 end the file, shifting or
    // losing every later network's entry: they become blanks. A line feed or a NUL goes
    // through the line as the name had it.
    if (plain == '\r' || plain == '\x1a') plain = ' ';
    name.push_back(plain);
  }
  name = toolkit::Trim(name);
  // A line feed that ends the name (NULs after it are dropped on reading) would keep the
  // line's CR in the text, as a CR right after a stray line feed is, and join the next
  // network's line to this one: that one line feed becomes a blank too.
  std::size_t last = name.find_last_not_of('\0');
  if (last != std::string::npos && name[last] == '\n') name[last] = ' ';
  return name;
}

}  // namespace

void ReadNetworkDefinitions(Session& session, std::vector<std::string>& names,
                            std::vector<std::int16_t>& types) {
  toolkit::Files& files = session.files;
  toolkit::BoardFile file = files.OpenDirect("net.0", toolkit::FileMode::kRandom,
                                             toolkit::FileAccess::kRead, 1, kNet0RecordLength);
  std::int64_t records = file.Length() / std::int64_t(kNet0RecordLength);
  for (std::int64_t e = 1; e <= records && e < std::int64_t(names.size()); ++e) {
    std::string record = file.GetRecord(e);
    auto word = static_cast<std::uint16_t>(toolkit::ReadInt16(record, kNet0TypeOffset));
    word = static_cast<std::uint16_t>((word & 0xFF00) | ((word & 0xFF) ^ session.keys.type_key));
    auto k = static_cast<std::size_t>(e);
    types[k] = static_cast<std::int16_t>(word);
    names[k] = DecodeName(std::string_view(record).substr(kNet0NameOffset, kNetworkNameWidth),
                          session.keys);
  }
  file.Close();
  // define.net is optional: an absent one reads as empty and is not made.
  file = files.OpenDirect("define.net", toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, 1);
  bool defined = file.Length() > 0;
  file.Close();
  if (!defined) return;
  file =
      files.OpenDirect("DEFINE.NET", toolkit::FileMode::kInput, toolkit::FileAccess::kNotStated, 1);
  if (!file.AtEnd()) {
    std::string line = file.ReadLine();
    if (names.size() > 15) {  // network 15 must exist in the table to take the name
      names[15] = line;
      types[15] = 1;
    }
  }
  file.Close();
}

void DecodeNetworkFile(Session& session, std::vector<std::string>& names,
                       std::vector<std::int16_t>& types) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  session.console.ShowStatus("Decoding Network Configuration");
  RequireFile(files, PathIn(host.Paths.NetworkFilesDirectory(), "net.0"));
  ChangeToField(files, host.Paths.NetworkFilesDirectory());
  int count = NetworkCountOf(files, "net.0");
  names.assign(static_cast<std::size_t>(count) + 1, "");
  types.assign(static_cast<std::size_t>(count) + 1, 0);
  ReadNetworkDefinitions(session, names, types);
  toolkit::BoardFile file =
      files.OpenFile("zorna.net", toolkit::FileMode::kOutput, toolkit::FileAccess::kWrite, 1);
  for (std::size_t k = 1; k < names.size(); ++k) {
    file.WriteLine(IntToText(types[k]) + "=" + names[k]);
  }
  file.Close();
  ChangeToField(files, host.Paths.MainDirectory());
  session.console.FullScreenWindow();
}

void LoadNetworkTable(Session& session) {
  toolkit::Files& files = session.files;
  Host& host = session.host;
  std::vector<std::string> names;
  std::vector<std::int16_t> types;
  const std::string& directory = host.Paths.NetworkFilesDirectory();
  // Every program of the board writes, reads and deletes the same interchange file here: one
  // at a time, and never one left behind.
  auto lock = TakeFolderLock(files, directory);
  toolkit::ScratchFile interchange(files, PathIn(directory, "zorna.net"));
  DecodeNetworkFile(session, names, types);
  session.console.ShowStatus("Loading Network Configuration");
  int count = NetworkCountOf(files, PathIn(directory, "net.0"));
  host.NetworkTable.assign(static_cast<std::size_t>(count) + 1, NetworkEntry{});
  toolkit::BoardFile table = files.OpenFile(
      PathIn(directory, "zorna.net"), toolkit::FileMode::kInput, toolkit::FileAccess::kRead, 2);
  for (int k = 1; k <= count; ++k) {
    NetworkEntry& entry = host.NetworkTable[static_cast<std::size_t>(k)];
    std::string line = table.ReadLine();
    std::string name = toolkit::TextAfter(line, "=");
    entry.NetworkName = FitToWidth(name, kNetworkNameWidth);
    entry.NetworkType = toolkit::ToInteger(toolkit::NumberFromText(toolkit::TextBefore(line, "=")));
    std::string net_file = PathIn(directory, "net." + IntToText(k));
    if (files.FileExists(net_file)) {
      toolkit::BoardFile file =
          files.OpenFile(net_file, toolkit::FileMode::kInput, toolkit::FileAccess::kNotStated, 1);
      std::string value = toolkit::TextAfter(file.ReadLine(), "=");
      entry.FirstLineValue = FitToWidth(value, kFirstLineValueWidth);
      file.Close();
    }
  }
  table.Close();
  files.Delete(PathIn(directory, "zorna.net"));
  interchange.Release();
  session.console.FullScreenWindow();
}

}  // namespace hostcfg
