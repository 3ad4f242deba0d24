/*
 * Fills the zone, net, node and point fields of a stored message header from the control lines in
 * the message text. FillAddressesFromKludges reads the first and last blocks of the text, drops an
 * unsound MSGID from its copy of the head, and passes both on by the private attribute. Private
 * messages try INTL, MSGID, the Origin line and then the gateway's own aliases; public ones try
 * only MSGID and Origin. The first source found decides, even if it yields no address.
 */
#include "fido/address_completion.h"

#include <algorithm>
#include <string>

#include "fido/address.h"
#include "fido/channels.h"
#include "fido/kludges.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using toolkit::FindNoCase;
using toolkit::TextBetween;

// The text after a keyword up to the next carriage return.
std::string ValueOf(std::string_view text, std::string_view keyword) {
  return TextBetween(text, keyword, "\r");
}

// The MSGID's address: its first word, a domain after "@" cut off.
std::string MsgidAddress(std::string_view head) {
  std::string value = ValueOf(head, kMsgidKludge);
  toolkit::ReplaceAll(value, "@", " ");
  return toolkit::TextBefore(value, " ");
}

// The "0:0/0" forms pass the range checks, so they are refused by comparison.
bool IsSoundMsgidAddress(const std::string& address) {
  if (address.empty() || address[0] < '0' || address[0] > '9') return false;
  auto in_range = [](const std::string& text) {
    std::int32_t value = toolkit::ToLong(toolkit::NumberFromText(text));
    return value >= 0 && value <= 32767;
  };
  if (!in_range(TextBetween(address, ":", "/"))) return false;
  if (!in_range(toolkit::TextAfter(address, "/"))) return false;
  return address != "0:0/0" && address != "0:0/0.0";
}

// The head without its MSGID line.
std::string WithoutMsgidLine(const std::string& head) {
  // FindNoCase counts from 1 and gives 0 for no match, so the caller must have found the MSGID
  // already; with 0, at - 1 would wrap around.
  std::size_t at = FindNoCase(head, kMsgidKludge);
  std::size_t line_end = head.find('\r', at - 1 + kMsgidKludge.size());
  // Without a closing carriage return, everything from the MSGID on is dropped.
  std::string rest = line_end == std::string::npos ? std::string() : head.substr(line_end + 1);
  return head.substr(0, at - 1) + rest;
}

std::int16_t NumberAfter(std::string_view head, std::string_view keyword) {
  if (FindNoCase(head, keyword) == 0) return 0;
  return toolkit::ToInteger(toolkit::NumberFromText(ValueOf(head, keyword)));
}

// Without with_point, OrigPoint keeps the value the caller has set.
void SetOrigin(StoredMessageHeader& h, const std::string& address, bool with_point) {
  h.OrigZone = AddressPart(address, "ZONE");
  h.OrigNet = AddressPart(address, "NET");
  h.OrigNode = AddressPart(address, "NODE");
  if (with_point) h.OrigPoint = AddressPart(address, "POINT");
}

void CompletePrivate(const Gateway& gateway, StoredMessageHeader& h, const std::string& head,
                     const std::string& tail) {
  // A missing keyword gives 0, which overwrites any point already in the header.
  h.OrigPoint = NumberAfter(head, kFmptKludge);
  h.DestPoint = NumberAfter(head, kToptKludge);
  if (FindNoCase(head, kIntlKludge) > 0) {
    std::string intl = ValueOf(head, kIntlKludge);
    // INTL names the destination first: "2:280/5 1:105/6" sets DestZone 2 and OrigZone 1.
    std::string destination = toolkit::TextBefore(intl, " ");
    std::string origin = toolkit::TextAfter(intl, " ");
    h.DestZone = AddressPart(destination, "ZONE");
    h.DestNet = AddressPart(destination, "NET");
    h.DestNode = AddressPart(destination, "NODE");
    SetOrigin(h, origin, false);
  } else if (FindNoCase(head, kMsgidKludge) > 0) {
    SetOrigin(h, MsgidAddress(head), false);
    // MSGID tells only the origin, so the destination is put in the same zone.
    h.DestZone = h.OrigZone;
  } else if (FindNoCase(tail, kOriginLineInText) > 0) {
    std::string origin = OriginAddress(tail);
    if (!origin.empty()) {
      SetOrigin(h, origin, false);
      h.DestZone = h.OrigZone;
    }
  } else {
    // There is no break: when several aliases share the net and node, the last one gives the zone.
    for (std::size_t i = 1; i < gateway.AliasTable.size(); ++i) {
      const FidoAddress& own = gateway.AliasTable[i];
      if (own.net == h.DestNet && own.node == h.DestNode) {
        h.DestZone = own.zone;
        h.OrigZone = own.zone;
      }
    }
  }
}

void CompletePublic(StoredMessageHeader& h, const std::string& head, const std::string& tail) {
  if (FindNoCase(head, kMsgidKludge) > 0) {
    SetOrigin(h, MsgidAddress(head), true);
  } else if (FindNoCase(tail, kOriginLineInText) > 0) {
    std::string origin = OriginAddress(tail);
    if (!origin.empty()) SetOrigin(h, origin, true);
  }
}

}  // namespace

void FillAddressesFromKludges(Gateway& gateway, toolkit::BoardFile& message,
                              StoredMessageHeader& header, std::int32_t text_length) {
  std::int64_t start = message.Position();
  std::int64_t length = std::max<std::int32_t>(text_length, 0);
  std::string head, tail;
  if (length < std::int64_t(kTextBlock)) {
    head = message.ReadBytes(static_cast<std::size_t>(length));
    tail = head;
  } else {
    head = message.ReadBytes(kTextBlock);
    // The two blocks overlap when the text is shorter than twice kTextBlock.
    message.Seek(start + length - std::int64_t(kTextBlock));
    tail = message.ReadBytes(kTextBlock);
  }

  // With the line gone, the later searches fall through to the Origin line.
  if (FindNoCase(head, kMsgidKludge) > 0 && !IsSoundMsgidAddress(MsgidAddress(head))) {
    head = WithoutMsgidLine(head);
  }
  if (header.Attribute & kAttributePrivate) {
    CompletePrivate(gateway, header, head, tail);
  } else {
    CompletePublic(header, head, tail);
  }
  // Leaves the file at the start of the text, where the caller had it.
  message.Seek(start);
}

}  // namespace fido
