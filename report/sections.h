// The report's three sections: which one an entry belongs to, and how each is named in the
// text report, in quorl.json and in the lines that say what changed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "report/sub_table.h"

namespace report {

enum class Section : std::uint8_t { kNone, kOnlyYou, kYouAndClients, kOnlyClients };

// An entry carried by nobody is in no section, and so is one the board's own node marked
// before a client did (the board's marker stands last in every listed entry).
inline Section SectionOf(const SubTable::Summary& carriers, std::int16_t own) {
  if (carriers.count == 0) return Section::kNone;
  if (carriers.count == 1 && carriers.last == own) return Section::kOnlyYou;
  if (carriers.count > 1 && carriers.last == own) return Section::kYouAndClients;
  if (!carriers.own) return Section::kOnlyClients;
  return Section::kNone;
}

struct SectionNames {
  Section section;
  std::string_view heading;  // the text report's heading
  std::string_view key;      // quorl.json's name for it
  std::string_view words;    // "carried ..." in the summary and the changes
  bool node_list;            // the text report lists the nodes of its entries
};

// In report order.
inline constexpr std::array<SectionNames, 3> kSections = {{
    {Section::kOnlyYou, "Message & File Areas Carried Only By You", "only_you", "only by you",
     false},
    {Section::kYouAndClients, "Message & File Areas Carried By You & Your Clients",
     "you_and_clients", "by you and your clients", true},
    {Section::kOnlyClients, "Message & File Areas Carried Only By Clients", "only_clients",
     "only by clients", true},
}};

inline const SectionNames& NamesOf(Section section) {
  return kSections[static_cast<std::size_t>(section) - 1];
}

}  // namespace report
