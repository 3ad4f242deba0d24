/*
 * Picks out the NETWORKID= word among a program's arguments and turns its value into a number.
 * IsNetworkWord has to accept an argument before NetworkNumber gets it, because the latter cuts
 * off the key's length and substr throws std::out_of_range on a shorter word.
 */
#include "hostcfg/command_line.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "toolkit/program.h"
#include "toolkit/text.h"

namespace hostcfg {

namespace {
constexpr std::string_view kNetworkKey = "NETWORKID=";
}

bool IsNetworkWord(std::string_view argument) {
  return toolkit::UpperCase(argument.substr(0, kNetworkKey.size())) == kNetworkKey;
}

int NetworkNumber(std::string_view argument) {
  std::string_view value = argument.substr(kNetworkKey.size());
  bool negative = !value.empty() && value.front() == '-';
  std::string_view digits = negative ? value.substr(1) : value;
  bool whole = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!whole) {
    throw toolkit::UsageError(std::string(argument) + ": the network must be a whole number");
  }
  long number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  constexpr long kLimit = std::numeric_limits<std::int16_t>::max();
  // On overflow from_chars leaves number at 0, so its error is tested as well; -99999 becomes
  // -32767.
  if (error == std::errc::result_out_of_range || number > kLimit) number = kLimit;
  return static_cast<int>(negative ? -number : number);
}

}  // namespace hostcfg
