/*
 * Lays a PacketHeader out as the 58-byte record that opens a type-2 packet, starting from zeros so
 * that the fill after the zones stays zero.
 */
#include "fido/packet_format.h"

#include "fido/stored_message_format.h"
#include "toolkit/text.h"

namespace fido {

using namespace packet_format;

std::string PacketHeader::ToRecord() const {
  std::string record(kHeaderLength, '\0');
  auto put = [&](std::size_t offset, int value) {
    toolkit::WriteInt16(record, offset, static_cast<std::int16_t>(value));
  };
  put(kOrigNodeOffset, OrigNode);
  put(kDestNodeOffset, DestNode);
  put(kYearOffset, Created.year);
  // The record counts months from 0: a Created.month of 12 is written as 11.
  put(kMonthOffset, Created.month - 1);
  put(kDayOffset, Created.day);
  put(kHourOffset, Created.hour);
  put(kMinuteOffset, Created.minute);
  put(kSecondOffset, Created.second);
  put(kBaudOffset, 0);
  put(kPacketTypeOffset, kPacketType);
  put(kOrigNetOffset, OrigNet);
  put(kDestNetOffset, DestNet);
  record[kProductCodeOffset] = static_cast<char>(kProductCode);
  record[kRevisionOffset] = static_cast<char>(Revision);
  // The replacement must be exactly eight bytes, or the record would no longer be 58 long.
  record.replace(kPasswordOffset, kPasswordWidth, NulFilled(Password, kPasswordWidth));
  put(kOrigZoneOffset, OrigZone);
  put(kDestZoneOffset, DestZone);
  return record;
}

}  // namespace fido
