/*
 * Parses a type-2 packet front to back in one pass. PacketBytes hands out bytes from a block
 * buffer and keeps count of the offset in the file, which ReadPacket uses both for message
 * positions and for faults. Names and subjects are copied, but message texts are only measured, so
 * a long text is never held whole. The first fault ends the parse and drops the messages gathered
 * so far.
 */
#include "fido/packet_reader.h"

#include <span>

#include "fido/channels.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using namespace packet_format;

// Bytes of the packet in order, read a block at a time; a read error counts as the end.
class PacketBytes {
 public:
  explicit PacketBytes(platform::File& file) : file_(file) {}

  std::int64_t offset() const { return offset_; }

  // The next `count` bytes, or nothing when the packet ends first.
  std::optional<std::string> Take(std::size_t count) {
    std::string bytes;
    while (bytes.size() < count) {
      // By now the bytes that were left have been used up and offset() stands at the end, so a
      // caller that reports a fault must save the offset before calling.
      if (!Fill()) return std::nullopt;
      // A request may cross blocks: with 10 bytes left in this one, Take(32) copies 10, refills
      // and copies the other 22.
      std::size_t n = std::min(count - bytes.size(), block_.size() - used_);
      bytes.append(block_, used_, n);
      Advance(n);
    }
    return bytes;
  }

  // The bytes before the next NUL, which is passed over; nothing when no NUL comes within
  // `limit` bytes (NUL included) or before the end. `keep` false counts without keeping.
  std::optional<std::string> TakeUntilNul(std::int64_t limit, bool keep, std::int64_t& length) {
    std::string bytes;
    length = 0;
    while (true) {
      if (!Fill()) return std::nullopt;
      std::size_t nul = block_.find('\0', used_);
      std::size_t end = nul == std::string::npos ? block_.size() : nul;
      std::size_t n = end - used_;
      // n leaves the NUL out, so reaching the limit means the NUL no longer fits: with a limit of
      // 36, 35 bytes and a NUL pass, 36 bytes do not. length adds up over blocks, so the limit
      // holds for a field split between two.
      if (length + std::int64_t(n) >= limit) return std::nullopt;
      if (keep) bytes.append(block_, used_, n);
      length += std::int64_t(n);
      Advance(n);
      if (nul != std::string::npos) {
        Advance(1);
        return bytes;
      }
    }
  }

 private:
  // Makes sure at least one unread byte is buffered. It reads at offset_, which is the place of
  // the next unread byte once the block is used up.
  bool Fill() {
    if (used_ < block_.size()) return true;
    block_.resize(kPacketBlock);
    std::size_t got = 0;
    if (file_.ReadAt(offset_, std::span<char>(block_.data(), block_.size()), got)) got = 0;
    // A short read leaves a short block; without this the unread tail would be taken for packet
    // bytes.
    block_.resize(got);
    used_ = 0;
    return got > 0;
  }
  // Both positions move together: changing one alone would make the next read skip or repeat
  // bytes.
  void Advance(std::size_t n) {
    used_ += n;
    offset_ += std::int64_t(n);
  }

  // Borrowed: the file must outlive this object.
  platform::File& file_;
  std::string block_;
  std::size_t used_ = 0;
  std::int64_t offset_ = 0;
};

std::int16_t Word(const std::string& bytes, std::size_t offset) {
  return toolkit::ReadInt16(bytes, offset);
}

}  // namespace

std::optional<PacketContents> ReadPacket(platform::File& packet, PacketFault& fault) {
  PacketBytes bytes(packet);
  // Fills the caller's fault and gives the empty result in one step. When the packet parses, fault
  // keeps whatever it held before.
  auto fail = [&](std::int64_t offset, std::string what) -> std::optional<PacketContents> {
    fault = {offset, std::move(what)};
    return std::nullopt;
  };
  std::optional<std::string> head = bytes.Take(kHeaderLength);
  if (!head) return fail(0, "too short for the 58-byte packet header");
  if (Word(*head, kPacketTypeOffset) != kPacketType) {
    return fail(kPacketTypeOffset,
                "packet type " + std::to_string(Word(*head, kPacketTypeOffset)) + ", not 2");
  }
  PacketContents contents;
  contents.OrigZone = Word(*head, kOrigZoneOffset);
  contents.OrigNet = Word(*head, kOrigNetOffset);
  contents.OrigNode = Word(*head, kOrigNodeOffset);
  contents.DestZone = Word(*head, kDestZoneOffset);
  contents.DestNet = Word(*head, kDestNetOffset);
  contents.DestNode = Word(*head, kDestNodeOffset);

  while (true) {
    // Saved before anything is taken, so that a fault in the type or the packed header names the
    // message's first byte.
    std::int64_t at = bytes.offset();
    std::optional<std::string> type = bytes.Take(2);
    if (!type) return fail(at, "ends without the closing pair of NUL bytes");
    std::int16_t message_type = Word(*type, 0);
    // The closing pair sits where the next message's type would, and its two NULs read as type 0.
    if (message_type == 0) return contents;
    if (message_type != kPackedMessageType) {
      return fail(at, "message of type " + std::to_string(message_type) + ", not 2");
    }
    std::optional<std::string> rest = bytes.Take(kPackedHeaderLength - 2);
    if (!rest) return fail(at, "ends inside a packed message header");
    // The type goes back in front because the kPacked offsets count from it.
    std::string record = *type + *rest;
    PackedMessage message;
    message.offset = at;
    StoredMessageHeader& h = message.header;
    h.OrigNode = Word(record, kPackedOrigNodeOffset);
    h.DestNode = Word(record, kPackedDestNodeOffset);
    h.OrigNet = Word(record, kPackedOrigNetOffset);
    h.DestNet = Word(record, kPackedDestNetOffset);
    h.Attribute = Word(record, kPackedAttributeOffset);
    h.Cost = Word(record, kPackedCostOffset);
    h.DateTime = record.substr(kPackedDateTimeOffset, kPackedDateTimeWidth);

    struct Field {
      std::string* into;
      std::size_t width;
      const char* name;
    };
    // The table's order is the order of the fields in the packet; each read starts where the one
    // before stopped.
    const Field fields[] = {{&h.ToUser, stored_format::kToUserWidth, "to-user name"},
                            {&h.FromUser, stored_format::kFromUserWidth, "from-user name"},
                            {&h.Subject, stored_format::kSubjectWidth, "subject"}};
    for (const Field& field : fields) {
      std::int64_t field_at = bytes.offset(), length = 0;
      std::optional<std::string> text = bytes.TakeUntilNul(std::int64_t(field.width), true, length);
      if (!text) {
        return fail(field_at, std::string(field.name) + " without its NUL within " +
                                  std::to_string(field.width) + " bytes");
      }
      *field.into = *text;
    }
    message.text_offset = bytes.offset();
    if (!bytes.TakeUntilNul(INT64_MAX, false, message.text_length)) {
      return fail(message.text_offset, "message text without its closing NUL");
    }
    // The next message starts at text_offset + text_length + 1, just past the text's NUL.
    contents.messages.push_back(std::move(message));
  }
}

}  // namespace fido
