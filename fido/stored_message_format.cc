/*
 * Converts a stored message header between its 190-byte record and StoredMessageHeader. Both
 * directions use the same offset table, whose fields cover the record without a gap, so a full
 * record read and written again comes back byte for byte.
 */
#include "fido/stored_message_format.h"

#include "toolkit/text.h"

namespace fido {

using namespace stored_format;

// No byte is reserved for a terminator: a text of `width` bytes or more fills the field and leaves
// no NUL in it.
std::string NulFilled(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, width));
  field.resize(width, '\0');
  return field;
}

// Without a NUL, find gives npos and substr takes the whole field, which is right for a name of
// full width.
std::string TextBeforeNul(std::string_view field) {
  return std::string(field.substr(0, field.find('\0')));
}

StoredMessageHeader StoredMessageHeader::FromRecord(std::string_view bytes) {
  // Filling up first keeps the reads below in range: for a 3-byte record, substr at offset 36
  // would throw. Bytes past the header are dropped.
  std::string record = NulFilled(bytes, kHeaderLength);
  StoredMessageHeader h;
  h.FromUser = record.substr(kFromUserOffset, kFromUserWidth);
  h.ToUser = record.substr(kToUserOffset, kToUserWidth);
  h.Subject = record.substr(kSubjectOffset, kSubjectWidth);
  h.DateTime = record.substr(kDateTimeOffset, kDateTimeWidth);
  h.TimesRead = toolkit::ReadInt16(record, kTimesReadOffset);
  h.DestNode = toolkit::ReadInt16(record, kDestNodeOffset);
  h.OrigNode = toolkit::ReadInt16(record, kOrigNodeOffset);
  h.Cost = toolkit::ReadInt16(record, kCostOffset);
  h.OrigNet = toolkit::ReadInt16(record, kOrigNetOffset);
  h.DestNet = toolkit::ReadInt16(record, kDestNetOffset);
  h.DestZone = toolkit::ReadInt16(record, kDestZoneOffset);
  h.OrigZone = toolkit::ReadInt16(record, kOrigZoneOffset);
  h.DestPoint = toolkit::ReadInt16(record, kDestPointOffset);
  h.OrigPoint = toolkit::ReadInt16(record, kOrigPointOffset);
  h.ReplyTo = toolkit::ReadInt16(record, kReplyToOffset);
  h.Attribute = toolkit::ReadInt16(record, kAttributeOffset);
  h.NextReply = toolkit::ReadInt16(record, kNextReplyOffset);
  return h;
}

std::string StoredMessageHeader::ToRecord() const {
  std::string record(kHeaderLength, '\0');
  // Each replacement is exactly as wide as its field; a shorter one would shrink the record and
  // shift the fields after it.
  record.replace(kFromUserOffset, kFromUserWidth, NulFilled(FromUser, kFromUserWidth));
  record.replace(kToUserOffset, kToUserWidth, NulFilled(ToUser, kToUserWidth));
  record.replace(kSubjectOffset, kSubjectWidth, NulFilled(Subject, kSubjectWidth));
  record.replace(kDateTimeOffset, kDateTimeWidth, NulFilled(DateTime, kDateTimeWidth));
  toolkit::WriteInt16(record, kTimesReadOffset, TimesRead);
  toolkit::WriteInt16(record, kDestNodeOffset, DestNode);
  toolkit::WriteInt16(record, kOrigNodeOffset, OrigNode);
  toolkit::WriteInt16(record, kCostOffset, Cost);
  toolkit::WriteInt16(record, kOrigNetOffset, OrigNet);
  toolkit::WriteInt16(record, kDestNetOffset, DestNet);
  toolkit::WriteInt16(record, kDestZoneOffset, DestZone);
  toolkit::WriteInt16(record, kOrigZoneOffset, OrigZone);
  toolkit::WriteInt16(record, kDestPointOffset, DestPoint);
  toolkit::WriteInt16(record, kOrigPointOffset, OrigPoint);
  toolkit::WriteInt16(record, kReplyToOffset, ReplyTo);
  toolkit::WriteInt16(record, kAttributeOffset, Attribute);
  toolkit::WriteInt16(record, kNextReplyOffset, NextReply);
  return record;
}

}  // namespace fido
