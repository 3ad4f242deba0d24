/*
 * Reads and writes single fields of a host message header in place, at fixed offsets in one string
 * of record bytes. FromRecord lays a read record over blanks, the getters copy fields out, and the
 * setters change only their own field, so the host's other bytes stay as they came. The offsets
 * rely on the record keeping its full length.
 */
#include "fido/host_message_format.h"

#include "toolkit/text.h"

namespace fido {

using namespace host_format;
using toolkit::ReadField;
using toolkit::WriteField;

HostMessageHeader HostMessageHeader::FromRecord(std::string_view bytes) {
  HostMessageHeader header;
  // As many bytes are replaced as are put in, so the record keeps its length: 100 bytes read leave
  // 482 blanks behind them, and bytes past 582 are ignored.
  header.record.replace(0, std::min(bytes.size(), kRecordLength), bytes.substr(0, kRecordLength));
  return header;
}

std::string HostMessageHeader::FromUser() const {
  return ReadField(record, kFromUserOffset, kFromUserWidth);
}
std::string HostMessageHeader::ToUser() const {
  return ReadField(record, kToUserOffset, kToUserWidth);
}
std::string HostMessageHeader::DestinationAddress() const {
  return ReadField(record, kDestAddressOffset, kDestAddressWidth);
}
std::string HostMessageHeader::Subject() const {
  return ReadField(record, kSubjectOffset, kSubjectWidth);
}
std::string HostMessageHeader::AttachedFileName() const {
  return ReadField(record, kAttachedNameOffset, kAttachedNameWidth);
}
std::string HostMessageHeader::AttachedFilePath() const {
  return ReadField(record, kAttachedPathOffset, kAttachedPathWidth);
}
// Comes with its padding, so it must be trimmed before it is compared with kEmailBase and the
// like, as ExportMessage does.
std::string HostMessageHeader::BaseName() const {
  return ReadField(record, kBaseNameOffset, kBaseNameWidth);
}

void HostMessageHeader::SetFromUser(std::string_view text) {
  WriteField(record, kFromUserOffset, kFromUserWidth, text);
}
void HostMessageHeader::SetToUser(std::string_view text) {
  WriteField(record, kToUserOffset, kToUserWidth, text);
}
void HostMessageHeader::SetDestinationAddress(std::string_view text) {
  WriteField(record, kDestAddressOffset, kDestAddressWidth, text);
}
void HostMessageHeader::SetSubject(std::string_view text) {
  WriteField(record, kSubjectOffset, kSubjectWidth, text);
}
void HostMessageHeader::SetAttachedFileName(std::string_view text) {
  WriteField(record, kAttachedNameOffset, kAttachedNameWidth, text);
}
void HostMessageHeader::SetAttachedFilePath(std::string_view text) {
  WriteField(record, kAttachedPathOffset, kAttachedPathWidth, text);
}
void HostMessageHeader::SetBaseName(std::string_view text) {
  WriteField(record, kBaseNameOffset, kBaseNameWidth, text);
}

std::int16_t HostMessageHeader::ReadCount() const {
  return toolkit::ReadInt16(record, kReadCountOffset);
}
void HostMessageHeader::SetReadCount(std::int16_t count) {
  toolkit::WriteInt16(record, kReadCountOffset, count);
}
// In a record filled up with blanks this reads four bytes of 32, which is 538976288, so a caller
// must hold it against the bytes really there.
std::int32_t HostMessageHeader::TextLength() const {
  return toolkit::ReadInt32(record, kTextLengthOffset);
}
void HostMessageHeader::SetTextLength(std::int32_t length) {
  toolkit::WriteInt32(record, kTextLengthOffset, length);
}

}  // namespace fido
