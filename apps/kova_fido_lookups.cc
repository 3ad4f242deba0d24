// kova-fido phone, route and address.
#include "apps/kova_fido_commands.h"
#include "apps/kova_fido_run.h"
#include "fido/address.h"
#include "fido/gateway_tables.h"
#include "fido/telephone_lookup.h"

namespace apps {

// Like the other two commands here, this reads operands[0] unchecked, so the line must have passed
// CheckFidoCommandLine, which demands exactly one operand.
int PhoneCommand(FidoContext& c, const FidoCommandLine& line) {
  std::string number = fido::LookUpTelephone(c.gateway, line.operands[0]);
  c.out << number << "\n";
  // A failed lookup comes back as a marker text in place of a number and has already been printed
  // as such; only the exit status differs.
  return number == fido::kTelephoneMissing ? kExitNotFound : kExitDone;
}

int RouteCommand(FidoContext& c, const FidoCommandLine& line) {
  const std::string& address = line.operands[0];
  int index = fido::FindRoute(c.gateway, address);
  // Index 0 stands for no match, so it must be ruled out before the index is used on RouteTable.
  if (index == 0) {
    c.out << "no route matches " << address << "\n";
    return kExitNotFound;
  }
  const fido::FidoAddress& a = c.gateway.RouteTable[static_cast<std::size_t>(index)].RouteAddress;
  c.out << index << " " << fido::FormatAddress(a.zone, a.net, a.node, a.point) << "\n";
  return kExitDone;
}

void AddressCommand(std::ostream& out, const FidoCommandLine& line) {
  const std::string& address = line.operands[0];
  out << "zone=" << fido::AddressPart(address, "ZONE") << "\n"
      << "net=" << fido::AddressPart(address, "NET") << "\n"
      << "node=" << fido::AddressPart(address, "NODE") << "\n"
      << "point=" << fido::AddressPart(address, "POINT") << "\n"
      << "normalized=" << fido::NormalizeAddress(address) << "\n";
}

}  // namespace apps
