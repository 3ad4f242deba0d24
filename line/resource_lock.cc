#include "line/resource_lock.h"

#include <array>
#include <chrono>

#include "line/caller_output.h"
#include "line/line_clock.h"
#include "line/logs.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

namespace {

namespace control_dat = hostcfg::control_dat;
constexpr auto kControlRecordLength = static_cast<std::int64_t>(control_dat::kRecordLength);
constexpr int kLongestPause = 4;
// The advisory locks lie far beyond the records, where no read or write of the file reaches:
// one byte for the read-modify-write of the file, then one byte per line that its holders
// keep locked (shared) while they live.
constexpr std::int64_t kUpdateLockOffset = std::int64_t{1} << 40;
constexpr std::chrono::milliseconds kLongestUpdateWait = std::chrono::seconds(10);
constexpr std::size_t kHolderWordLength = 2;

std::int64_t HolderLockOffset(std::int16_t node) { return kUpdateLockOffset + 1 + node; }

std::string ControlFileName(const Line& line) { return line.board.directories.control + "control.dat"; }
std::string HoldersFileName(const Line& line) {
  return line.board.directories.control + std::string(kHoldersFile);
}

std::filesystem::path ControlHostPath(Line& line) {
  return line.files.HostPath(ControlFileName(line), "lock");
}

platform::ByteLock TakeLock(Line& line, std::int64_t offset, platform::LockKind kind) {
  std::filesystem::path host = ControlHostPath(line);
  std::error_code error;
  platform::ByteLock lock =
      platform::ByteLock::Take(host, offset, kind, kLongestUpdateWait, line.files.Clock(), error);
  if (!lock.held()) {
    std::string reason = error == std::errc::timed_out
                             ? "another program kept it locked for " +
                                   std::to_string(kLongestUpdateWait.count() / 1000) + " seconds"
                             : error.message();
    throw toolkit::FileError::Refused("lock", ControlFileName(line), host.string(), reason);
  }
  return lock;
}

// One read-modify-write of the control file at a time across all lines of this toolkit, held
// for the moment that a try of a claim, a release or the completion of the file takes.
class UpdateLock {
 public:
  explicit UpdateLock(Line& line)
      : lock_(TakeLock(line, kUpdateLockOffset, platform::LockKind::kExclusive)) {}

 private:
  platform::ByteLock lock_;
};

// Every read goes to the file and every write reaches it at once: the host's programs on the
// other lines change it under us.
toolkit::BoardFile OpenControl(Line& line) {
  toolkit::BoardFile control =
      line.files.OpenDirect(ControlFileName(line), toolkit::FileMode::kRandom,
                            toolkit::FileAccess::kReadWrite, kControlChannel, kControlRecordLength);
  control.SetUncached();
  return control;
}

std::int64_t LastRecord(const Line& line) { return std::int64_t(LineCount(line.board)) + 1; }
std::int64_t OwnRecord(const Line& line) { return std::int64_t(line.NodeNumber) + 1; }

// A record that the file does not hold yet reads as a blank one, holding no resources.
std::string ReadControlRecord(toolkit::BoardFile& control, std::int64_t number) {
  std::int64_t held = control.Length() - (number - 1) * kControlRecordLength;
  if (held < kControlRecordLength) {
    std::string record = BlankControlRecord();
    if (held > 0) {
      std::string part = control.GetRecord(number);
      record.replace(0, static_cast<std::size_t>(held), part, 0, static_cast<std::size_t>(held));
    }
    return record;
  }
  return control.GetRecord(number);
}

std::int16_t ResourceBits(const std::string& record) {
  return toolkit::ReadInt16(record, control_dat::kResourceBitsOffset);
}

// Sets this line's resource bits to what `change` makes of them.
template <typename Change>
void ChangeOwnBits(Line& line, toolkit::BoardFile& control, Change change) {
  std::string record = ReadControlRecord(control, OwnRecord(line));
  toolkit::WriteInt16(record, control_dat::kResourceBitsOffset, change(ResourceBits(record)));
  control.PutRecord(OwnRecord(line), record);
}

// Masks name bits 0 to 7; clearing one clears bits 8 to 15 as well.
std::int16_t Cleared(std::int16_t bits, std::int16_t mask) {
  return static_cast<std::int16_t>(bits & static_cast<std::int16_t>(255 - mask));
}

// The holders file, read and written whole words at a time under the update lock. An absent
// file, or a word it does not hold yet, says that no holder made the line's claim.
std::int64_t HolderWordPosition(std::int16_t node) {
  return std::int64_t(node) * std::int64_t(kHolderWordLength) + 1;
}

std::int16_t HolderBits(Line& line, std::int16_t node) {
  // Opened only to be read, an absent file reads as empty and stays absent.
  toolkit::BoardFile holders =
      line.files.OpenDirect(HoldersFileName(line), toolkit::FileMode::kBinary,
                            toolkit::FileAccess::kRead, line.files.LowestFreeChannel());
  std::int64_t at = HolderWordPosition(node);
  if (holders.Length() < at - 1 + std::int64_t(kHolderWordLength)) return 0;
  holders.Seek(at);
  return toolkit::ReadInt16(holders.ReadBytes(kHolderWordLength), 0);
}

void SetHolderBits(Line& line, std::int16_t node, std::int16_t bits) {
  toolkit::BoardFile holders =
      line.files.OpenDirect(HoldersFileName(line), toolkit::FileMode::kBinary,
                            toolkit::FileAccess::kReadWrite, line.files.LowestFreeChannel());
  std::string word(kHolderWordLength, '\0');
  toolkit::WriteInt16(word, 0, bits);
  holders.Seek(HolderWordPosition(node));
  holders.WriteBytes(word);
  holders.Close();
}

// Says whether this line's claim on the mask, just made, is the holder's or stays until it
// is released; the file is written only when that changes something.
void RecordWhoHolds(Line& line, std::int16_t mask, bool by_holder) {
  std::int16_t bits = HolderBits(line, line.NodeNumber);
  std::int16_t wanted = by_holder ? static_cast<std::int16_t>(bits | mask) : Cleared(bits, mask);
  if (wanted != bits) SetHolderBits(line, line.NodeNumber, wanted);
}

// A claim in another line's record whose holder has ended is cleared, once, by the line that
// finds it in its way: the bits its holder made and no living holder keeps.
void ClearIfStale(Line& line, toolkit::BoardFile& control, std::int64_t number,
                  std::string& record) {
  auto node = static_cast<std::int16_t>(number - 1);
  std::int16_t stale = static_cast<std::int16_t>(HolderBits(line, node) & ResourceBits(record));
  if (stale == 0) return;
  std::filesystem::path host = ControlHostPath(line);
  bool alive = false;
  if (std::error_code error = platform::ByteIsLocked(host, HolderLockOffset(node), alive)) {
    throw toolkit::FileError::Refused("lock", ControlFileName(line), host.string(),
                                      error.message());
  }
  if (alive) return;
  toolkit::WriteInt16(record, control_dat::kResourceBitsOffset,
                      static_cast<std::int16_t>(ResourceBits(record) & ~stale));
  control.PutRecord(number, record);
  SetHolderBits(line, node, static_cast<std::int16_t>(HolderBits(line, node) & ~stale));
  WriteBbsLog(line, "Resource claim of line " + toolkit::IntToText(node) + " (mask " +
                        toolkit::IntToText(stale) +
                        ") was stale: its holder ended without releasing it; cleared");
}

bool HeldElsewhere(Line& line, toolkit::BoardFile& control, std::int16_t mask) {
  for (std::int64_t number = 1; number <= LastRecord(line); ++number) {
    if (number == OwnRecord(line)) continue;
    std::string record = ReadControlRecord(control, number);
    if ((ResourceBits(record) & mask) == 0) continue;
    ClearIfStale(line, control, number, record);
    if ((ResourceBits(record) & mask) != 0) return true;
  }
  return false;
}

// A file that lacks records of some lines gets blank ones for them, the others kept: once a
// line holds a resource the file is whole, so no later OpenControlFile finds it short and
// rewrites it, which would clear the claims of lines that hold resources.
void AddMissingRecords(Line& line, toolkit::BoardFile& control) {
  std::int64_t count = control.Length() / kControlRecordLength;
  const std::string blank = BlankControlRecord();
  for (std::int64_t number = count + 1; number <= LastRecord(line); ++number) {
    control.PutRecord(number, blank);
  }
}

// The claims are gone with the records that held them, and so is what was known of their
// holders: a word left behind would make a later claim of that line look like a holder's.
void ForgetHolders(Line& line) {
  line.files.DeleteIfThere(HoldersFileName(line));
}

// OpenControlFile without the update lock, which its callers hold.
OpenedRecords CompleteControlFile(Line& line) {
  OpenedRecords opened{OpenControl(line)};
  std::int64_t count = opened.file.Length() / kControlRecordLength;
  if (count < LastRecord(line)) {
    const std::string blank = BlankControlRecord();
    for (std::int64_t number = 1; number <= LastRecord(line); ++number) {
      opened.file.PutRecord(number, blank);
    }
    ForgetHolders(line);
    count = LastRecord(line);
  }
  opened.records = static_cast<std::int16_t>(count > 32767 ? 32767 : count);
  return opened;
}

// One try: the line's bit is set before the other records are read, so that the host's own
// programs, which take no lock, see the claim before it looks at theirs.
bool TryClaim(Line& line, std::int16_t mask, bool by_holder) {
  UpdateLock lock(line);
  toolkit::BoardFile control = OpenControl(line);
  AddMissingRecords(line, control);
  ChangeOwnBits(line, control,
                [&](std::int16_t bits) { return static_cast<std::int16_t>(bits | mask); });
  if (!HeldElsewhere(line, control, mask)) {
    RecordWhoHolds(line, mask, by_holder);
    return true;
  }
  ChangeOwnBits(line, control, [&](std::int16_t bits) { return Cleared(bits, mask); });
  return false;
}

bool Claim(Line& line, std::int16_t mask, bool by_holder) {
  for (int tries = 1;; ++tries) {
    if (TryClaim(line, mask, by_holder)) return true;
    if (tries == kTriesBeforeMessage) ShowText(line, kResourceBusyMessage);
    if (tries == kMostTries) return false;
    WaitSeconds(line, toolkit::ToInteger(RandomFraction(line) * kLongestPause));
  }
}

}  // namespace

std::string BlankControlRecord() {
  std::string record(control_dat::kRecordLength, '\0');
  toolkit::WriteInt32(record, control_dat::kLong0Offset, control_dat::kBlankLong0);
  toolkit::WriteField(record, control_dat::kText4Offset, control_dat::kText4Width, "");
  toolkit::WriteInt32(record, control_dat::kLong28Offset, 0);
  toolkit::WriteField(record, control_dat::kText32Offset, control_dat::kText32Width, "");
  toolkit::WriteInt32(record, control_dat::kLong64Offset, 0);
  toolkit::WriteInt16(record, control_dat::kInteger72Offset, 0);
  toolkit::WriteField(record, control_dat::kText74Offset, control_dat::kText74Width,
                      control_dat::kBlankText74);
  toolkit::WriteField(record, control_dat::kText82Offset, control_dat::kText82Width,
                      control_dat::kBlankText82);
  toolkit::WriteInt16(record, control_dat::kInteger88Offset, 0);
  toolkit::WriteInt16(record, control_dat::kResourceBitsOffset, 0);
  return record;
}

OpenedRecords OpenControlFile(Line& line) {
  UpdateLock lock(line);
  return CompleteControlFile(line);
}

bool AcquireResource(Line& line, std::int16_t mask) { return Claim(line, mask, false); }

void ReleaseResource(Line& line, std::int16_t mask) {
  UpdateLock lock(line);
  toolkit::BoardFile control = CompleteControlFile(line).file;
  ChangeOwnBits(line, control, [&](std::int16_t bits) { return Cleared(bits, mask); });
  RecordWhoHolds(line, mask, false);
}

ResourceHold::ResourceHold(Line& line, std::int16_t mask)
    : line_(line),
      mask_(mask),
      alive_(TakeLock(line, HolderLockOffset(line.NodeNumber), platform::LockKind::kShared)) {
  held_ = Claim(line_, mask_, true);
  if (!held_) alive_.Release();
}

ResourceHold::~ResourceHold() {
  try {
    Release();
  } catch (const toolkit::FileError&) {
    // The claim could not be cleared; it is stale once the holder's lock goes below.
  }
}

void ResourceHold::Release() {
  if (!held_) return;
  held_ = false;
  ReleaseResource(line_, mask_);
  alive_.Release();
}

}  // namespace line
