// The work file quorl.tmp: one 80-byte record per sub entry, counted from 1 in list order,
// holding the entry's area name: a 16-bit little-endian length, then the name, blank-padded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace report {
namespace work_file {

inline constexpr std::size_t kRecordLength = 80;
inline constexpr std::size_t kNameLengthOffset = 0;
inline constexpr std::size_t kNameOffset = 2;
inline constexpr std::size_t kNameWidth = kRecordLength - kNameOffset;

// The record of a name; a longer name keeps its first kNameWidth bytes.
std::string Record(std::string_view name);
// The name a record holds; a length out of range is taken as far as the record goes.
std::string Name(std::string_view record);
// The same, as a part of the record.
std::string_view NameIn(std::string_view record);

}  // namespace work_file
}  // namespace report
