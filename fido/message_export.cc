#include "fido/message_export.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "fido/address.h"
#include "fido/channels.h"
#include "fido/export_journal.h"
#include "fido/gateway_tables.h"
#include "fido/kludges.h"
#include "fido/own_files.h"
#include "toolkit/dates.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using toolkit::FindNoCase;
using toolkit::IntToText;
using toolkit::TrimRight;

// A message up to this length goes to its file in one write; a longer text in writes of
// about this length, so that no text is held whole.
constexpr std::size_t kWholeMessageUpTo = std::size_t(1) << 16;

// "DD Mon YY  HH:MM:SS" and a NUL: 20 bytes.
std::string DateTimeField(const platform::Clock& clock) {
  platform::DateTime now = clock.Now();
  std::string year = platform::TwoDigits(now.year % 100);
  return platform::TwoDigits(now.day) + " " + toolkit::MonthName(now.month) + " " + year + "  " +
         clock.TimeText() + std::string(1, '\0');
}

// Eight lower-case hexadecimal digits beginning with "1".
std::string MessageIdentifier(Gateway& gateway) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // 268435456 is hexadecimal 10000000. The seconds and the random part add less than 1100000, so
  // the sum keeps eight digits and a leading 1: at 13:05:09 with a random part of 0 it is
  // 268482565, or 1000b805.
  double value = gateway.session.files.Clock().SecondsSinceMidnight() + 268435456.0 +
                 std::floor(unit(gateway.random) * 1000000.0);
  auto id = static_cast<std::uint32_t>(toolkit::ToLong(value));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", id);
  return digits;
}

// The INTL line names zone:net/node only; points travel in FMPT and TOPT.
std::string NodeOnly(std::string_view address) {
  return FormatAddress(AddressPart(address, "ZONE"), AddressPart(address, "NET"),
                       AddressPart(address, "NODE"), 0);
}

enum class Kind { kEmail, kReturnReceipt, kMailArchive, kEcho };

// Compares exactly, so `base` must come without its padding. Any other name is an echo base, even
// one that no area holds.
Kind KindOf(const std::string& base) {
  if (base == kEmailBase) return Kind::kEmail;
  if (base == kReturnReceiptBase) return Kind::kReturnReceipt;
  if (base == kMailArchiveBase) return Kind::kMailArchive;
  return Kind::kEcho;
}

std::string ControlText(Gateway& gateway, const HostMessageHeader& host, Kind kind,
                        const StoredMessageHeader& stored, const std::string& plain_subject) {
  const FidoSettings& s = gateway.Settings;
  const toolkit::Identity& identity = gateway.session.console.identity();
  std::string text;
  if (kind == Kind::kEmail && (stored.Attribute & kAttributeFileAttached)) {
    // The header's subject field carries the file's path in this case, so the real subject opens
    // the text, underlined to its own length: "Greetings" gets nine equals signs.
    text = plain_subject + "\r" + std::string(plain_subject.size(), '=') + "\r\r";
  }
  if (kind == Kind::kEcho) {
    for (std::size_t i = 1; i < gateway.AreaTable.size(); ++i) {
      // Both sides keep their blank padding here, so a table entry must hold its base name padded
      // like the host's field.
      if (gateway.AreaTable[i].BaseName == host.BaseName()) {
        text = std::string(kAreaLine) + TrimRight(gateway.AreaTable[i].AreaTag) + "\r";
      }
    }
  }
  text += std::string(kMsgidKludge) + s.systemid + " " + MessageIdentifier(gateway) + "\r";
  text += std::string(kPidKludge) + identity.short_name + " " + identity.version + "\r";
  if (kind == Kind::kMailArchive) text += std::string(kFlagsTfsKludge) + "\r";
  if (stored.DestPoint > 0) text += std::string(kToptKludge) + IntToText(stored.DestPoint) + "\r";
  if (stored.OrigPoint > 0) text += std::string(kFmptKludge) + IntToText(stored.OrigPoint) + "\r";
  // Within one zone the line is left out. The destination comes first: from 2:250/7 to 1:23/45.6
  // it reads "INTL 1:23/45 2:250/7", and the point 6 goes in TOPT.
  if (stored.OrigZone != stored.DestZone) {
    text += std::string(kIntlKludge) + NodeOnly(TrimRight(host.DestinationAddress())) + " " +
            NodeOnly(s.systemid) + "\r";
  }
  if (kind == Kind::kReturnReceipt) text += "Has read the this message.\r";
  return text;
}

// The bytes of a stored message on their way to its file: gathered, so that a message up to
// kWholeMessageUpTo goes out in one write, and known by their length and hash for the journal.
class MessageBytes {
 public:
  explicit MessageBytes(toolkit::BoardFile& out) : out_(out) {}
  void Add(std::string_view bytes) {
    gathered_ += bytes;
    if (gathered_.size() > kWholeMessageUpTo) WriteOut();
  }
  void WriteOut() {
    AddToIdentity(identity_, gathered_);
    out_.WriteBytes(gathered_);
    gathered_.clear();
  }
  const HostFileIdentity& Identity() const { return identity_; }

 private:
  toolkit::BoardFile& out_;
  std::string gathered_;
  HostFileIdentity identity_;
};

// Copies the text from `host_text` to `message` in blocks, keeping two-byte codes whole;
// returns whether the last block copied ends with CR, or `control_ends_with_cr` when the text is
// empty. A block left empty (one that held only line feeds) is still the last block copied when it
// comes last, and ends with no CR. A text length beyond the end of the file (a header cut short
// reads as blanks, a length of hundreds of megabytes) copies what is there instead of padding
// the message out with blanks.
bool CopyText(toolkit::BoardFile& host_text, std::int32_t text_length, bool control_ends_with_cr,
              MessageBytes& message) {
  bool ends_with_cr = control_ends_with_cr;
  std::int64_t left_in_file = host_text.Length() - host_text.Place();
  std::int64_t length =
      std::clamp<std::int64_t>(text_length, 0, std::max<std::int64_t>(left_in_file, 0));
  std::int64_t count = 0;
  while (count < length) {
    std::size_t size =
        static_cast<std::size_t>(std::min<std::int64_t>(kExportBlock, length - count));
    std::string block = host_text.ReadBytes(size);
    count += std::int64_t(size);
    if (block.back() == '\x03' || block.back() == '\x04') {
      if (count < length) {
        block += host_text.ReadBytes(1);
        ++count;
      } else {
        block.back() = ' ';
      }
    }
    toolkit::StripControlCodes(block);
    toolkit::ReplaceAll(block, "\n", "");
    message.Add(block);
    ends_with_cr = !block.empty() && block.back() == '\r';
  }
  return ends_with_cr;
}

std::string Trailer(Gateway& gateway, const HostMessageHeader& host, Kind kind,
                    const StoredMessageHeader& stored, bool text_ends_with_cr) {
  const FidoSettings& s = gateway.Settings;
  const toolkit::Identity& identity = gateway.session.console.identity();
  // Ends an unfinished last line; the CR before the tear line then makes an empty line, so "Hi" is
  // followed by two CRs, and "Hi" with its own CR by one more.
  std::string text = text_ends_with_cr ? "" : "\r";
  if (kind != Kind::kMailArchive) {
    text += "\r" + std::string(kTearLine) + identity.short_name + " " + identity.version + "\r";
    text += std::string(kOriginLine) + gateway.session.host.Settings.BoardName() + " (" +
            s.systemid + ")\r";
  }
  if (kind == Kind::kEcho) {
    for (std::size_t i = 1; i < gateway.AreaTable.size(); ++i) {
      const AreaEntry& area = gateway.AreaTable[i];
      if (area.BaseName != host.BaseName()) continue;
      text += SeenByLine(s.systemid + " " +
                         AreaLinks(gateway, area.BaseName, gateway.session.host.NetworkId));
      if (stored.OrigPoint == 0) {
        std::string origin =
            FormatAddress(stored.OrigZone, stored.OrigNet, stored.OrigNode, stored.OrigPoint);
        // Drops the zone: 2:250/7 is written as 250/7.
        text += std::string(kPathKludge) + toolkit::TextAfter(origin, ":") + "\r";
      }
    }
  }
  text += "\r\n\r\n";
  // Added separately, because a NUL inside the literal above would end it.
  text.push_back('\0');
  return text;
}

// Removes the stored message being written unless it was written whole, so that a failure
// (a full disk) leaves no cut message in netdir for a later pack to send.
class UnlessWhole {
 public:
  UnlessWhole(toolkit::Files& files, toolkit::BoardFile& file, const std::string& name)
      : files_(files), file_(file), name_(name) {}
  UnlessWhole(const UnlessWhole&) = delete;
  UnlessWhole& operator=(const UnlessWhole&) = delete;
  ~UnlessWhole() {
    if (whole_) return;
    try {
      file_.Close();
    } catch (const toolkit::FileError&) {
      // What could not be put out is removed with the file.
    }
    try {
      files_.Delete(name_);
    } catch (const toolkit::FileError&) {
      // The failure being reported already names the file.
    }
  }
  void Whole() { whole_ = true; }

 private:
  toolkit::Files& files_;
  toolkit::BoardFile& file_;
  const std::string& name_;
  bool whole_ = false;
};

}  // namespace

std::string MessageFileName(const Gateway& gateway, int number) {
  return toolkit::StripTrailingBackslash(gateway.Settings.netdir) + "\\" + IntToText(number) +
         ".MSG";
}

std::int16_t NextFreeNumber(Gateway& gateway, const std::function<bool(int)>& taken) {
  int number = gateway.MessageNumber + 1;
  if (number < 1 || number > kHighestMessageNumber) number = 1;
  int step = 1;
  int probes = 0;
  bool wrapped = false;
  for (;;) {
    if (!taken(number)) break;
    number += step;
    if (!wrapped && ++probes == 5) {
      probes = 0;
      step *= 2;
    }
    if (number > kHighestMessageNumber) {
      if (wrapped) {
        throw toolkit::Fatal("*** Fatal Error - No free message number in " +
                             TrimRight(gateway.Settings.netdir) + " ***");
      }
      // After a wrap every number is tried once, so a free one is always found.
      wrapped = true;
      number = 1;
      step = 1;
    }
  }
  gateway.MessageNumber = static_cast<std::int16_t>(number);
  return gateway.MessageNumber;
}

std::int16_t NextMessageNumber(Gateway& gateway) {
  return NetdirMessages(gateway, NetdirMessages::Listing::kTestEach).NextNumber();
}

int StoreAsNextMessage(Gateway& gateway, const std::filesystem::path& temporary,
                       const std::function<void(int)>& before_rename) {
  return NetdirMessages(gateway, NetdirMessages::Listing::kTestEach)
      .Store(temporary, before_rename);
}

ExportRun::ExportRun(Gateway& gateway) : netdir(gateway, NetdirMessages::Listing::kListed) {
  const std::string name = TemporaryOfThisRun("", kExportTemporaryPrefix).string();
  temporary = toolkit::StripTrailingBackslash(gateway.Settings.netdir) + "\\" + name;
  temporary_host = netdir.Folder() / name;
  // A dead run of ours under the same process number left it; a link or anything else there
  // is refused, named, when the first message is written.
  toolkit::HostFiles host = gateway.session.files.Host();
  if (host.IsFile(temporary_host)) host.Remove(temporary_host);
}

std::string ExportMessage(Gateway& gateway, toolkit::BoardFile& host_text, HostMessageHeader& host,
                          StoredMessageHeader& written, const BeforeStoring& before_rename) {
  ExportRun run(gateway);
  return ExportMessage(gateway, run, host_text, host, written, before_rename);
}

std::string ExportMessage(Gateway& gateway, ExportRun& run, toolkit::BoardFile& host_text,
                          HostMessageHeader& host, StoredMessageHeader& written,
                          const BeforeStoring& before_rename) {
  toolkit::Files& files = gateway.session.files;
  const FidoSettings& s = gateway.Settings;
  // Made new, so that a link or another program's file under its name is refused, not
  // written through. Each run has its own, so two exports never share one.
  toolkit::BoardFile out =
      files.OpenNewFile(run.temporary, toolkit::FileMode::kBinary, toolkit::FileAccess::kWrite,
                        files.LowestFreeChannel());
  UnlessWhole unless_whole(files, out, run.temporary);

  std::string from = host.FromUser(), to = host.ToUser(), subject = host.Subject();
  host.SetFromUser(toolkit::StripControlCodes(from));
  host.SetToUser(toolkit::StripControlCodes(to));
  host.SetSubject(toolkit::StripControlCodes(subject));
  std::string plain_subject = TrimRight(subject);
  std::string base = TrimRight(host.BaseName());
  Kind kind = KindOf(base);

  StoredMessageHeader h;
  h.FromUser = NulFilled(TrimRight(from), stored_format::kFromUserWidth);
  h.ToUser = NulFilled(TrimRight(to), stored_format::kToUserWidth);
  h.Subject = NulFilled(plain_subject, stored_format::kSubjectWidth);
  h.DateTime = DateTimeField(files.Clock());
  h.TimesRead = host.ReadCount();
  std::string destination = host.DestinationAddress();
  h.DestNode = AddressPart(destination, "NODE");
  h.DestNet = AddressPart(destination, "NET");
  h.DestZone = AddressPart(destination, "ZONE");
  h.DestPoint = AddressPart(destination, "POINT");
  h.OrigNode = AddressPart(s.systemid, "NODE");
  h.OrigNet = AddressPart(s.systemid, "NET");
  h.OrigZone = AddressPart(s.systemid, "ZONE");
  h.OrigPoint = AddressPart(s.systemid, "POINT");

  int attribute = 0;
  switch (kind) {
    case Kind::kEmail: {
      attribute = kAttributePrivate | kAttributeKillSent | kAttributeLocal;
      if (FindNoCase(to, " +c") > 0) {
        attribute |= kAttributeCrash;
        toolkit::ReplaceAll(to, " +c", "");
      }
      if (FindNoCase(to, " +f") > 0) {
        attribute |= kAttributeFileRequest;
        toolkit::ReplaceAll(to, " +f", "");
      }
      if (host.AttachedFileName() != std::string(host_format::kAttachedNameWidth, ' ')) {
        attribute |= kAttributeFileAttached;
        h.Subject = NulFilled(TrimRight(host.AttachedFilePath()), stored_format::kSubjectWidth);
      }
      host.SetToUser(to);
      h.ToUser = NulFilled(TrimRight(to), stored_format::kToUserWidth);
      break;
    }
    case Kind::kReturnReceipt:
      attribute =
          kAttributePrivate | kAttributeKillSent | kAttributeLocal | kAttributeReturnReceipt;
      break;
    case Kind::kMailArchive:
      attribute = kAttributePrivate | kAttributeFileAttached | kAttributeKillSent | kAttributeLocal;
      break;
    case Kind::kEcho:
      attribute = kAttributeKillSent;
      break;
  }
  h.Attribute = static_cast<std::int16_t>(attribute);
  MessageBytes message(out);
  message.Add(h.ToRecord());
  std::string control = ControlText(gateway, host, kind, h, plain_subject);
  message.Add(control);
  bool ends_with_cr = CopyText(host_text, host.TextLength(), control.back() == '\r', message);
  message.Add(Trailer(gateway, host, kind, h, ends_with_cr));
  message.WriteOut();
  out.Close();
  int number = run.netdir.Store(run.temporary_host, [&](int tried) {
    if (before_rename) before_rename(tried, message.Identity());
  });
  unless_whole.Whole();
  written = h;
  return MessageFileName(gateway, number);
}

}  // namespace fido
