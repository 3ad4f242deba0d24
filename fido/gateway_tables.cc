/*
 * Decodes the fixed-length binary records of the table files into the vectors of Gateway and
 * answers lookups by scanning them in file order. FindRoute and IsOwnAddress read only what
 * LoadGatewayTables has put there, so it has to run first. Element 0 is a blank filler, and every
 * scan starts at 1. AreaLinks uses no table: it opens and searches the base's text file on each
 * call.
 */
#include "fido/gateway_tables.h"

#include "fido/address.h"
#include "fido/gateway_table_format.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace table_format;

FidoAddress AddressAt(std::string_view record, std::size_t offset) {
  // The words lie two bytes apart from the given offset: at offset 8 they are read at 8, 10, 12
  // and 14.
  return {toolkit::ReadInt16(record, offset + kZoneWord),
          toolkit::ReadInt16(record, offset + kNetWord),
          toolkit::ReadInt16(record, offset + kNodeWord),
          toolkit::ReadInt16(record, offset + kPointWord)};
}

// Whole records only: a partial record at the end is not read.
std::int64_t WholeRecords(toolkit::BoardFile& file, std::size_t record_length) {
  // The division rounds down: 200 bytes of 92-byte records count as 2, and the last 16 bytes are
  // ignored.
  return file.Length() / static_cast<std::int64_t>(record_length);
}

AreaEntry AreaFromRecord(std::string_view record) {
  AreaEntry entry;
  std::string tag = toolkit::TextBefore(record.substr(kAreaTagOffset, kAreaTagWidth), " ");
  // Upper case and padding to full width give both fields one form, so LoadAreas can compare them
  // with plain equality.
  entry.AreaTag = toolkit::UpperCase(tag);
  toolkit::FitToWidth(entry.AreaTag, kAreaTagWidth);
  entry.BaseName = toolkit::UpperCase(
      toolkit::TrimRight(record.substr(kAreaBaseNameOffset, kAreaBaseNameWidth)));
  toolkit::FitToWidth(entry.BaseName, kAreaBaseNameWidth);
  entry.AreaFlag = 'N';
  return entry;
}

void LoadAreas(Gateway& gateway) {
  toolkit::Files& files = gateway.session.files;
  const hostcfg::Host& host = gateway.session.host;
  // Starts again from the blank element alone, so loading twice does not pile up entries.
  gateway.AreaTable.assign(1, AreaEntry{});
  for (int n = 1; n <= host.NetworkCount(); ++n) {
    if (host.NetworkTable[static_cast<std::size_t>(n)].NetworkType != kFidoNetworkType) continue;
    std::string name =
        hostcfg::PathIn(host.Paths.NetworkFilesDirectory(), "dbnetcfg." + toolkit::IntToText(n));
    if (!files.FileExists(name)) continue;
    toolkit::BoardFile file =
        files.OpenFile(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, 1);
    std::int64_t records = WholeRecords(file, kAreaRecordLength);
    for (std::int64_t r = 0; r < records; ++r) {
      AreaEntry entry = AreaFromRecord(file.ReadBytes(kAreaRecordLength));
      bool known = false;
      // The scan covers entries of earlier networks too, and one equal field is enough: a base
      // already listed under network 1 is dropped for network 2 even with another tag.
      for (std::size_t i = 1; i < gateway.AreaTable.size() && !known; ++i) {
        known = gateway.AreaTable[i].AreaTag == entry.AreaTag ||
                gateway.AreaTable[i].BaseName == entry.BaseName;
      }
      if (!known) gateway.AreaTable.push_back(std::move(entry));
    }
    // Channel 1 is used again for the next network's file and by LoadRecords, so it is given back
    // here.
    file.Close();
  }
}

template <typename Entry, typename Decode>
void LoadRecords(Gateway& gateway, std::string_view file, std::size_t record_length,
                 std::vector<Entry>& table, Decode decode) {
  toolkit::Files& files = gateway.session.files;
  std::string name = hostcfg::PathIn(gateway.session.host.Paths.NetworkFilesDirectory(), file);
  toolkit::BoardFile records_file =
      files.OpenFile(name, toolkit::FileMode::kRandom, toolkit::FileAccess::kRead, 1,
                     static_cast<std::int64_t>(record_length));
  std::int64_t records = WholeRecords(records_file, record_length);
  // The old entries go only after the file is open and measured; an exception before this leaves
  // the table as it was.
  table.assign(1, Entry{});
  // Records count from 1, so record r becomes element r.
  for (std::int64_t r = 1; r <= records; ++r) table.push_back(decode(records_file.GetRecord(r)));
  records_file.Close();
}

bool PartMatches(std::int16_t pattern, std::int16_t value) {
  // The wildcard works in the pattern only; a value of -1 matches no pattern part but -1.
  return pattern == -1 || pattern == value;
}

}  // namespace

void LoadGatewayTables(Gateway& gateway) {
  gateway.session.console.ShowStatus("Reading Fido Configuration");
  LoadAreas(gateway);
  LoadRecords(gateway, "zorna.ali", kAliasRecordLength, gateway.AliasTable,
              [](const std::string& record) { return AddressAt(record, 0); });
  LoadRecords(gateway, "zorna.rou", kRouteRecordLength, gateway.RouteTable,
              [](const std::string& record) {
                return RouteEntry{AddressAt(record, kRouteAddressOffset),
                                  AddressAt(record, kRoutePatternOffset)};
              });
  gateway.session.console.FullScreenWindow();
}

// File order is priority: with pattern 2:-1/-1.-1 as route 1 and 2:250/1.0 as route 2, address
// 2:250/1.0 gives 1, so narrow patterns must come first.
int FindRoute(const Gateway& gateway, std::string_view address) {
  std::int16_t zone = AddressPart(address, "ZONE");
  std::int16_t net = AddressPart(address, "NET");
  std::int16_t node = AddressPart(address, "NODE");
  std::int16_t point = AddressPart(address, "POINT");
  for (int i = 1; i <= gateway.RouteCount(); ++i) {
    const FidoAddress& p = gateway.RouteTable[static_cast<std::size_t>(i)].RoutePattern;
    if (PartMatches(p.point, point) && PartMatches(p.node, node) && PartMatches(p.net, net) &&
        PartMatches(p.zone, zone)) {
      return i;
    }
  }
  return 0;
}

bool IsOwnAddress(const Gateway& gateway, std::string_view address) {
  for (std::size_t i = 1; i < gateway.AliasTable.size(); ++i) {
    const FidoAddress& a = gateway.AliasTable[i];
    // Compares text, not numbers, so the address must be spelled exactly as FormatAddress writes
    // it.
    if (FormatAddress(a.zone, a.net, a.node, a.point) == address) return true;
  }
  return false;
}

std::string AreaLinks(Gateway& gateway, std::string_view base_name, int network) {
  toolkit::Files& files = gateway.session.files;
  std::string name = hostcfg::PathIn(gateway.session.host.Paths.AreaFilesDirectory(),
                                     toolkit::TrimRight(base_name) + ".NET");
  // A caller may hold files open, so the channel is not fixed as in the loaders.
  int channel = files.LowestFreeChannel();
  toolkit::BoardFile file =
      files.OpenFile(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, channel);
  std::string text = file.ReadBytes(static_cast<std::size_t>(file.Length()));
  file.Close();
  toolkit::ReplaceAll(text, "\n", "");
  // With a carriage return in front, the first line can match the key like the others, and network
  // 3 does not match inside "13=".
  text.insert(0, "\r");
  std::string key = "\r" + toolkit::IntToText(network) + "=";
  if (toolkit::FindNoCase(text, key) == 0) return {};
  std::string value = toolkit::TextBetween(text, key, "\r");
  if (toolkit::Find(value, " ") == 0) return value;
  // Drops the first word: "GENERAL 2:250/1 2:250/2" gives "2:250/1 2:250/2".
  return toolkit::TrimRight(toolkit::TextAfter(value, " "));
}

}  // namespace fido
