#include "fido/message_export.h"

#include <cmath>
#include <cstdio>
#include <random>

#include "fido/address.h"
#include "fido/export_journal.h"
#include "fido/gateway_tables.h"
#include "fido/kludges.h"
#include "fido/own_files.h"
#include "toolkit/dates.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace fido {
namespace {

using toolkit::FindNoCase;
using toolkit::IntToText;
using toolkit::TrimRight;

constexpr int kHighestNumber = 32767;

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
    text = plain_subject + "\r" + std::string(plain_subject.size(), '=') + "\r\r";
  }
  if (kind == Kind::kEcho) {
    for (std::size_t i = 1; i < gateway.AreaTable.size(); ++i) {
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
  if (stored.OrigZone != stored.DestZone) {
    text += std::string(kIntlKludge) + NodeOnly(TrimRight(host.DestinationAddress())) + " " +
            NodeOnly(s.systemid) + "\r";
  }
  if (kind == Kind::kReturnReceipt) text += "Has read the this message.\r";
  return text;
}

// Copies the text from channel 1 to `out` in blocks, keeping two-byte codes whole; returns
// whether the last block written ends with CR, or `control_ends_with_cr` when the text is
// empty. A block left empty (one that held only line feeds) is still the last block written
// when it comes last, and ends with no CR. A text length beyond the end of the file (a
// header cut short reads as blanks, a length of hundreds of megabytes) copies what is there
// instead of padding the message out with blanks.
bool CopyText(toolkit::Files& files, int out, std::int32_t text_length, bool control_ends_with_cr,
              HostFileIdentity& identity) {
  bool ends_with_cr = control_ends_with_cr;
  std::int64_t left_in_file = files.Length(kHostTextChannel) - files.Place(kHostTextChannel);
  std::int64_t length =
      std::clamp<std::int64_t>(text_length, 0, std::max<std::int64_t>(left_in_file, 0));
  std::int64_t count = 0;
  while (count < length) {
    std::size_t size =
        static_cast<std::size_t>(std::min<std::int64_t>(kExportBlock, length - count));
    std::string block = files.ReadBytes(kHostTextChannel, size);
    count += std::int64_t(size);
    if (block.back() == '\x03' || block.back() == '\x04') {
      if (count < length) {
        block += files.ReadBytes(kHostTextChannel, 1);
        ++count;
      } else {
        block.back() = ' ';
      }
    }
    toolkit::StripControlCodes(block);
    toolkit::ReplaceAll(block, "\n", "");
    if (!block.empty()) files.WriteBytes(out, block);
    AddToIdentity(identity, block);
    ends_with_cr = !block.empty() && block.back() == '\r';
  }
  return ends_with_cr;
}

std::string Trailer(Gateway& gateway, const HostMessageHeader& host, Kind kind,
                    const StoredMessageHeader& stored, bool text_ends_with_cr) {
  const FidoSettings& s = gateway.Settings;
  const toolkit::Identity& identity = gateway.session.console.identity();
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
        text += std::string(kPathKludge) + toolkit::TextAfter(origin, ":") + "\r";
      }
    }
  }
  text += "\r\n\r\n";
  text.push_back('\0');
  return text;
}

// Removes the stored message being written unless it was written whole, so that a failure
// (a full disk) leaves no cut message in netdir for a later pack to send.
class UnlessWhole {
 public:
  UnlessWhole(toolkit::Files& files, int channel, std::string name)
      : files_(files), channel_(channel), name_(std::move(name)) {}
  UnlessWhole(const UnlessWhole&) = delete;
  UnlessWhole& operator=(const UnlessWhole&) = delete;
  ~UnlessWhole() {
    if (whole_) return;
    try {
      files_.Close(channel_);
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
  int channel_;
  std::string name_;
  bool whole_ = false;
};

}  // namespace

std::string MessageFileName(const Gateway& gateway, int number) {
  return toolkit::StripTrailingBackslash(gateway.Settings.netdir) + "\\" + IntToText(number) +
         ".MSG";
}

std::int16_t NextMessageNumber(Gateway& gateway) {
  toolkit::Files& files = gateway.session.files;
  int number = gateway.MessageNumber + 1;
  if (number < 1 || number > kHighestNumber) number = 1;
  int step = 1;
  int probes = 0;
  bool wrapped = false;
  for (;;) {
    if (!files.FileExists(MessageFileName(gateway, number))) break;
    number += step;
    if (!wrapped && ++probes == 5) {
      probes = 0;
      step *= 2;
    }
    if (number > kHighestNumber) {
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

int StoreAsNextMessage(Gateway& gateway, const std::filesystem::path& temporary,
                       const std::function<void(int)>& before_rename) {
  toolkit::Files& files = gateway.session.files;
  platform::FileSystem& file_system = files.FileSystem();
  for (;;) {
    int number = NextMessageNumber(gateway);
    std::filesystem::path target = files.HostPath(MessageFileName(gateway, number), "create");
    if (before_rename) before_rename(number);
    std::error_code error = file_system.Rename(temporary, target, false);
    if (error == std::errc::file_exists) continue;
    if (error) {
      throw toolkit::FileError::Refused("rename", temporary.string(), "", error.message(),
                                        "to " + target.string());
    }
    // The names looked up next are then found without reading the folder again.
    files.Paths().NoteRemoved(temporary);
    files.Paths().NoteCreated(target);
    return number;
  }
}

std::string ExportMessage(Gateway& gateway, HostMessageHeader& host, StoredMessageHeader& written,
                          const std::function<void(int, const HostFileIdentity&)>& before_rename) {
  toolkit::Files& files = gateway.session.files;
  const FidoSettings& s = gateway.Settings;
  // Each run writes its own temporary file, so two exports never share one. It is made new
  // first, so that a link or another program's file under its name is refused, not written.
  std::string temporary = toolkit::StripTrailingBackslash(gateway.Settings.netdir) + "\\" +
                          TemporaryOfThisRun("", kExportTemporaryPrefix).string();
  const std::filesystem::path temporary_host = files.HostPath(temporary, "create");
  CreateOwnFile(files.FileSystem(), temporary_host, "temporary file", /*stale_ours=*/true);
  // The folder's listing at hand has it then, so that the open below reads no listing again.
  files.Paths().NoteCreated(temporary_host);
  int out = files.LowestFreeChannel();
  UnlessWhole unless_whole(files, out, temporary);
  files.OpenFile(temporary, "BINARY", "WRITE", out, 0);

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
  // What is written is known by its length and bytes, for the export's journal.
  HostFileIdentity identity;
  auto write = [&](const std::string& bytes) {
    files.WriteBytes(out, bytes);
    AddToIdentity(identity, bytes);
  };
  write(h.ToRecord());

  std::string control = ControlText(gateway, host, kind, h, plain_subject);
  write(control);
  bool ends_with_cr = CopyText(files, out, host.TextLength(), control.back() == '\r', identity);
  write(Trailer(gateway, host, kind, h, ends_with_cr));
  files.Close(out);
  int number = StoreAsNextMessage(gateway, files.HostPath(temporary, "rename"), [&](int tried) {
    if (before_rename) before_rename(tried, identity);
  });
  unless_whole.Whole();
  written = h;
  return MessageFileName(gateway, number);
}

}  // namespace fido
