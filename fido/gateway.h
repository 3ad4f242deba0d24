// The state of a Fido gateway run: its settings, tables and message counter. The caller owns
// one Gateway next to the host session and passes it to every operation of the toolkit.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fido/gateway_table_format.h"
#include "hostcfg/host_configuration.h"

namespace fido {

// The host's network type of a Fido network.
inline constexpr std::int16_t kFidoNetworkType = 4;

// The Fido keys of net.<n>, and the archiver commands chosen by two of them. Every command
// text ends with one blank, so that archive and file names can be appended.
struct FidoSettings {
  std::string systemid;
  std::string server;
  std::string netdir;
  std::string WorkDirectory;
  std::string archive;
  std::string unarchive;
  std::string frontend;
  std::string netdir2;
  std::string nodelist;
  // The folders a file attach may send files from, one attachdir= line each; netdir when
  // there is none.
  std::vector<std::string> attachdir;
  std::string ArchiveCommand;
  std::string ExtractCommand;
  std::string TestCommand;
  std::string DeleteCommand;
  std::string ArchiverErrorText;
};

struct FidoAddress {
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  std::int16_t point = 0;
};

struct AreaEntry {
  std::string AreaTag = std::string(table_format::kAreaTagWidth, ' ');  // upper case, blank-padded
  std::string BaseName =
      std::string(table_format::kAreaBaseNameWidth, ' ');  // upper case, blank-padded
  char AreaFlag = 'N';
};

struct RouteEntry {
  FidoAddress RouteAddress;  // for the caller
  FidoAddress RoutePattern;  // -1 in a part matches any value
};

struct Gateway {
  explicit Gateway(hostcfg::Session& host_session, std::uint32_t seed = std::random_device{}())
      : session(host_session), random(seed) {}

  hostcfg::Session& session;
  FidoSettings Settings;
  // The last stored-message number handed out.
  std::int16_t MessageNumber = 0;
  // Element 0 of each table exists and stays blank; entries are 1 to the count.
  std::vector<AreaEntry> AreaTable = std::vector<AreaEntry>(1);
  std::vector<FidoAddress> AliasTable = std::vector<FidoAddress>(1);
  std::vector<RouteEntry> RouteTable = std::vector<RouteEntry>(1);
  // The zone table record read last.
  std::int16_t ZoneTableEntry = 0;
  // The source of message identifiers; tests seed it.
  std::mt19937 random;

  int AreaCount() const { return static_cast<int>(AreaTable.size()) - 1; }
  int AliasCount() const { return static_cast<int>(AliasTable.size()) - 1; }
  int RouteCount() const { return static_cast<int>(RouteTable.size()) - 1; }
};

}  // namespace fido
