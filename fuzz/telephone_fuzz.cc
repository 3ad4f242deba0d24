// LookUpTelephone on a nodelist extract of any bytes: the input is cut into the address asked
// for, netlist.2, net.2 and zorna.zon. An empty address asks for the first word of the
// extract, so that found numbers are common; an empty zone table maps zones 1 to 6 to network
// 2. A number found is recorded in net.2 with everything the file held kept.
#include <cstdint>

#include "fido/fido_test_board.h"
#include "fido/telephone_lookup.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = fuzzing::SplitParts(fuzzing::AsText(data, size), 4);
  const std::string& extract = parts[1];
  const std::string& network_file = parts[2];
  std::string zones = parts[3];
  if (zones.empty()) {
    for (int zone = 1; zone <= 6; ++zone) zones += fido::test_board::Word(2);
  }
  std::string address = parts[0];
  if (address.empty()) address = toolkit::TextBefore(toolkit::TextBefore(extract, "\r"), " ");

  fido::test_board::FidoBoard board;
  testing_support::WriteFile(board.Net("netlist.2"), extract);
  testing_support::WriteFile(board.Net("net.2"), network_file);
  testing_support::WriteFile(board.Net("zorna.zon"), zones);
  fuzzing::RunAllowingToolkitErrors([&] {
    std::string number = fido::LookUpTelephone(board.gateway(), address);
    std::string after = testing_support::ReadFile(board.Net("net.2"));
    // An extract may hold the text "Missing" in its number columns; that one is recorded.
    if (number == fido::kTelephoneMissing && after == network_file) return;
    fuzzing::Require(!number.empty());
    fuzzing::Require(number.size() <= 24);
    std::string line = "dial=" + address + " " + number + " H E\r\n";
    // The line goes right before the first route= (written in lower case from then on), else
    // at the end on a line of its own.
    std::string expected = network_file;
    if (std::size_t route = toolkit::FindNoCase(expected, "route=")) {
      expected.replace(route - 1, 6, line + "route=");
    } else {
      if (!expected.ends_with("\r\n")) expected += "\r\n";
      expected += line;
    }
    fuzzing::Require(after == expected);
  });
  return 0;
}
