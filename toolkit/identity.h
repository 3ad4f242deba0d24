// The identity texts of a program of the family: banner, trace file name, exported messages.
#pragma once

#include <string>

namespace toolkit {

struct Identity {
  std::string title;
  std::string short_name;
  std::string version;
  std::string release_date;
};

inline Identity QuorlIdentity() {
  return {"KOVA Message & File Area Subscription", "QUORL", "5.60.01", "4th February 1993"};
}

}  // namespace toolkit
