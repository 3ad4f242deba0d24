// The report program's own texts: its name, version and the credit lines of its banner.
#pragma once

#include "toolkit/identity.h"

namespace report {

inline constexpr char kProgramName[] = "quorl";

inline toolkit::Identity QuorlIdentity() {
  const std::string release_date = "4th February 1993";
  return {"KOVA Message & File Area Subscription",
          "QUORL",
          "5.60.01",
          release_date,
          {"Area subscription report for KOVA boards, released " + release_date,
           "Written for the operators of KOVA boards and their mail networks",
           "Shows which network areas this board and its client nodes carry",
           "Run it from the board's main directory: quorl NETWORKID=<n>"}};
}

}  // namespace report
