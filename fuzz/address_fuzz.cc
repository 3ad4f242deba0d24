// The address parts on any text: NormalizeAddress, AddressPart of each part name, OriginAddress
// of a message tail and SeenByLine of a list of addresses; FormatAddress on four numbers of the
// input, read back through AddressPart.
#include <cstdint>

#include "fido/address.h"
#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_parts.h"
#include "toolkit/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzzing::AsText(data, size);

  std::string normalized = fido::NormalizeAddress(text);
  fuzzing::Require(normalized.find('.') != std::string::npos);
  fuzzing::Require(fido::NormalizeAddress(normalized) == normalized);
  for (std::string_view part : {"ZONE", "net", "Node", "POINT", "domain"}) {
    fido::AddressPart(text, part);
  }
  fuzzing::Require(fido::AddressPart(text, "domain") == 0);

  std::string origin = fido::OriginAddress(text);
  fuzzing::Require(origin.empty() || text.find(origin) != std::string_view::npos);

  std::string seen_by = fido::SeenByLine(text);
  fuzzing::Require(seen_by.empty() ||
                   (seen_by.starts_with("SEEN-BY: ") && seen_by.ends_with("\r")));

  if (size >= 8) {
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
      numbers[i] = toolkit::ReadInt16(text, static_cast<std::size_t>(2 * i)) & 0x7FFF;
    }
    std::string address = fido::FormatAddress(numbers[0], numbers[1], numbers[2], numbers[3]);
    fuzzing::Require(fido::AddressPart(address, "ZONE") == numbers[0]);
    fuzzing::Require(fido::AddressPart(address, "NET") == numbers[1]);
    fuzzing::Require(fido::AddressPart(address, "NODE") == numbers[2]);
    fuzzing::Require(fido::AddressPart(address, "POINT") == numbers[3]);
  }
  return 0;
}
