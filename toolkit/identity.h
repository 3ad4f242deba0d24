// The identity texts of a program of the family: banner, trace file name, exported messages.
#pragma once

#include <array>
#include <string>

namespace toolkit {

struct Identity {
  std::string title;
  std::string short_name;
  std::string version;
  std::string release_date;
  // Lines 4 to 7 of the banner; a program that shows no banner leaves them empty.
  std::array<std::string, 4> credit_lines = {};
};

}  // namespace toolkit
