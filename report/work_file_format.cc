/*
 * Packs an area name into a fixed-length record and reads it back; Name copies what NameIn views,
 * so a NameIn result is good only while the record's bytes are.
 */
#include "report/work_file_format.h"

#include <algorithm>

#include "toolkit/text.h"

namespace report::work_file {

std::string Record(std::string_view name) {
  std::string record(kRecordLength, ' ');
  std::string_view kept = name.substr(0, kNameWidth);
  toolkit::WriteInt16(record, kNameLengthOffset, static_cast<std::int16_t>(kept.size()));
  record.replace(kNameOffset, kept.size(), kept);
  return record;
}

std::string Name(std::string_view record) { return std::string(NameIn(record)); }

std::string_view NameIn(std::string_view record) {
  int length = toolkit::ReadInt16(record, kNameLengthOffset);
  // A stored length of -5 reads as 0, and 200 as 78.
  length = std::clamp(length, 0, static_cast<int>(kNameWidth));
  return record.substr(kNameOffset, static_cast<std::size_t>(length));
}

}  // namespace report::work_file
