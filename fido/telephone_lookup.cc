#include "fido/telephone_lookup.h"

#include <optional>

#include "fido/address.h"
#include "fido/gateway_table_format.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace table_format;

std::string InNetworkFiles(const Gateway& gateway, std::string_view file) {
  return hostcfg::PathIn(gateway.session.host.Paths.NetworkFilesDirectory(), file);
}

// Record `zone` of the zone table, or nothing when the table is shorter.
std::optional<std::int16_t> ReadZoneRecord(Gateway& gateway, int channel, std::int16_t zone) {
  toolkit::Files& files = gateway.session.files;
  toolkit::BoardFile file = files.OpenFile(InNetworkFiles(gateway, "zorna.zon"),
                                           toolkit::FileMode::kRandom, toolkit::FileAccess::kRead,
                                           channel, static_cast<std::int64_t>(kZoneRecordLength));
  std::optional<std::int16_t> entry;
  if (file.Length() >= std::int64_t(zone) * std::int64_t(kZoneRecordLength)) {
    entry = toolkit::ReadInt16(file.GetRecord(zone), 0);
  }
  file.Close();
  return entry;
}

// The telephone number on the extract's first line for exactly this address.
std::optional<std::string> FindInExtract(toolkit::Files& files, const std::string& name,
                                         int channel, std::string_view address) {
  toolkit::BoardFile file =
      files.OpenFile(name, toolkit::FileMode::kInput, toolkit::FileAccess::kRead, channel);
  std::optional<std::string> number;
  while (!number && !file.AtEnd()) {
    std::string line = file.ReadLine();
    if (toolkit::TextBefore(line, " ") == address) {
      number = toolkit::TrimRight(toolkit::MidPart(line, kTelephoneColumn, kTelephoneWidth));
    }
  }
  file.Close();
  return number;
}

std::string WithDialLine(std::string text, std::string_view address, std::string_view number) {
  std::string line = "dial=" + std::string(address) + " " + std::string(number) + " H E\r\n";
  if (std::size_t at = toolkit::FindNoCase(text, "route=")) {
    return text.substr(0, at - 1) + line + "route=" + text.substr(at - 1 + 6);
  }
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) text += "\r\n";
  return text + line;
}

}  // namespace

std::int16_t ZoneNetwork(Gateway& gateway, std::int16_t zone) {
  int channel = gateway.session.files.LowestFreeChannel();
  if (zone <= 0) {
    // The table is opened all the same, as the host's own tools do, but not read.
    gateway.session.files
        .OpenFile(InNetworkFiles(gateway, "zorna.zon"), toolkit::FileMode::kRandom,
                  toolkit::FileAccess::kRead, channel, static_cast<std::int64_t>(kZoneRecordLength))
        .Close();
    return gateway.session.host.NetworkId;
  }
  std::optional<std::int16_t> entry = ReadZoneRecord(gateway, channel, zone);
  gateway.ZoneTableEntry = entry.value_or(0);
  return gateway.ZoneTableEntry;
}

std::string LookUpTelephone(Gateway& gateway, std::string_view address) {
  toolkit::Files& files = gateway.session.files;
  gateway.session.console.PrintLine("    Looking up telephone number for " + std::string(address));
  int channel = files.LowestFreeChannel();
  std::int16_t zone = AddressPart(address, "ZONE");
  if (zone <= 0) return std::string(kTelephoneMissing);
  std::optional<std::int16_t> entry = ReadZoneRecord(gateway, channel, zone);
  if (!entry) return std::string(kTelephoneMissing);
  gateway.ZoneTableEntry = *entry;

  std::string extract = InNetworkFiles(gateway, "netlist." + toolkit::IntToText(*entry));
  std::optional<std::string> number = FindInExtract(files, extract, channel, address);
  // A line whose number columns are blank has no number to dial: recorded, the mailer would
  // take the letters after it for the number.
  if (!number || number->empty()) return std::string(kTelephoneMissing);

  std::string network_file =
      InNetworkFiles(gateway, "net." + toolkit::IntToText(gateway.session.host.NetworkId));
  toolkit::BoardFile file =
      files.OpenFile(network_file, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead, channel);
  std::string text = file.ReadBytes(static_cast<std::size_t>(file.Length()));
  file.Close();
  std::string updated = WithDialLine(std::move(text), address, *number);
  // The new text is longer than the old, so writing it from the first byte replaces it all.
  file = files.OpenFile(network_file, toolkit::FileMode::kBinary, toolkit::FileAccess::kWrite,
                        channel);
  file.WriteBytes(updated);
  file.Close();
  return *number;
}

}  // namespace fido
