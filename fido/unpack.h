// Taking the packets a mailer received into the network's netdir: every packed message of
// every type-2 packet in the inbound becomes a stored message, and the packet goes only once
// all of them are on the disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "fido/packet_reader.h"

namespace fido {

struct UnpackReport {
  // Host paths of the stored messages written, in order.
  std::vector<std::filesystem::path> written;
  // Host paths of the packets unpacked and removed.
  std::vector<std::filesystem::path> unpacked;
  // One line for each packet that does not parse: its path, the fault and its new name.
  std::vector<std::string> bad;
  // One line for the operator when the run took over what a killed run left (its busy flag,
  // its temporary file); empty otherwise. Its journal is always taken up where it stopped.
  std::string takeover;
};

// True for the names mailers give received packets: eight hexadecimal digits and ".pkt",
// in any case.
bool IsInboundPacketName(std::string_view name);

// The stored message header of a packed message: the packed header's fields, zones from the
// INTL line at the start of a text line in the first kTextBlock bytes of the text (else the
// packet header's), points from FMPT and TOPT.
StoredMessageHeader StoredHeaderOf(const PacketContents& packet, const PackedMessage& message,
                                   std::string_view text_head);

// Unpacks every packet in `inbound` (a host folder), in name order, into netdir under the
// next free message numbers (NextMessageNumber, from one listing of netdir). Each stored
// message is written whole into a file of netdir's that has no name yet and linked in under
// its number (where the file system makes no such files, written to a temporary file and
// renamed); on two cores or more a thread of its own writes the next messages while the run's
// thread numbers those before. A packet is removed once its messages and netdir's entries are
// on the disk, put there together. A journal beside the packet notes each number before the
// message takes it, so a run that stopped half-way goes on where it was and writes no message
// twice: a noted message whose stored message is not whole (a power failure before the
// packet's messages reached the disk) is written again. A packet that does not parse is
// renamed to NNNNNNNN.bad (or NNNNNNNN.bad.K when that exists) with nothing taken from it. Two
// runs on one inbound exclude each other with the busy flag kova-unpack.bsy: when it is held,
// nothing is done and `refusal` says why; one left by a run that no longer runs is taken over.
// A stop signal (Console::CheckStop, before each message) ends the run with
// toolkit::Interrupted, leaving the journal for the next run and removing the flag and the
// temporary file. The journal and the temporary file are refused, named, when a link stands in
// their place. Files refused by the system throw toolkit::FileError.
std::optional<UnpackReport> UnpackInbound(Gateway& gateway, const std::filesystem::path& inbound,
                                          std::string& refusal);

}  // namespace fido
