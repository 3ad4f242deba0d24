// LoadGatewayTables on table files of any bytes: the input is cut into dbnetcfg.2 and
// dbnetcfg.3 (both networks Fido), zorna.ali, zorna.rou and an address text that the routes
// and own addresses are asked about. AreaLinks is then read for every loaded base whose name
// is a plain file name (a name of path characters would reach outside the board).
#include <cstdint>
#include <set>

#include "fido/address.h"
#include "fido/fido_test_board.h"
#include "fido/gateway_table_format.h"
#include "fido/gateway_tables.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "toolkit/text.h"

namespace {

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool letter = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!letter) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fido::table_format;
  std::vector<std::string> parts = fuzzing::SplitParts(fuzzing::AsText(data, size), 5);
  fido::test_board::FidoBoard board;
  board.SetNetworks(
      {fido::test_board::kOtherNetworkType, fido::kFidoNetworkType, fido::kFidoNetworkType});
  testing_support::WriteFile(board.Net("dbnetcfg.2"), parts[0]);
  testing_support::WriteFile(board.Net("dbnetcfg.3"), parts[1]);
  testing_support::WriteFile(board.Net("zorna.ali"), parts[2]);
  testing_support::WriteFile(board.Net("zorna.rou"), parts[3]);
  const std::string& address = parts[4];
  fido::Gateway& gateway = board.gateway();

  fuzzing::RunAllowingToolkitErrors([&] {
    fido::LoadGatewayTables(gateway);
    std::size_t area_records =
        parts[0].size() / kAreaRecordLength + parts[1].size() / kAreaRecordLength;
    fuzzing::Require(std::size_t(gateway.AreaCount()) <= area_records);
    fuzzing::Require(std::size_t(gateway.AliasCount()) == parts[2].size() / kAliasRecordLength);
    fuzzing::Require(std::size_t(gateway.RouteCount()) == parts[3].size() / kRouteRecordLength);
    std::set<std::string> tags, bases;
    for (int i = 1; i <= gateway.AreaCount(); ++i) {
      const fido::AreaEntry& area = gateway.AreaTable[std::size_t(i)];
      fuzzing::Require(area.AreaTag.size() == kAreaTagWidth);
      fuzzing::Require(area.BaseName.size() == kAreaBaseNameWidth);
      fuzzing::Require(tags.insert(area.AreaTag).second && bases.insert(area.BaseName).second);
    }
    for (int i = 1; i <= gateway.AliasCount(); ++i) {
      const fido::FidoAddress& a = gateway.AliasTable[std::size_t(i)];
      fuzzing::Require(
          fido::IsOwnAddress(gateway, fido::FormatAddress(a.zone, a.net, a.node, a.point)));
    }
    int route = fido::FindRoute(gateway, address);
    fuzzing::Require(route >= 0 && route <= gateway.RouteCount());
    fido::IsOwnAddress(gateway, address);
    for (int i = 1; i <= gateway.AreaCount(); ++i) {
      std::string base = toolkit::TrimRight(gateway.AreaTable[std::size_t(i)].BaseName);
      if (IsPlainName(base)) fido::AreaLinks(gateway, base, 2);
    }
  });
  return 0;
}
