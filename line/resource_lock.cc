#include "line/resource_lock.h"

#include "line/caller_output.h"
#include "line/line_clock.h"
#include "toolkit/errors.h"
#include "toolkit/text.h"

namespace line {

namespace {

namespace control_dat = hostcfg::control_dat;
constexpr auto kControlRecordLength = static_cast<std::int64_t>(control_dat::kRecordLength);
constexpr int kLongestPause = 4;

std::string ControlFileName(const Line& line) { return line.PathText[6] + "control.dat"; }

void OpenControlChannel(Line& line) {
  line.files.OpenDirect(ControlFileName(line), "RANDOM", "READ WRITE", kControlChannel,
                        kControlRecordLength);
  line.files.SetUncached(kControlChannel);
}

std::int64_t LastRecord(const Line& line) { return std::int64_t(LineCount(line)) + 1; }
std::int64_t OwnRecord(const Line& line) { return std::int64_t(line.NodeNumber) + 1; }

// A record that the file does not hold yet reads as a blank one, holding no resources.
std::string ReadControlRecord(Line& line, std::int64_t number) {
  std::int64_t held = line.files.Length(kControlChannel) - (number - 1) * kControlRecordLength;
  if (held < kControlRecordLength) {
    std::string record = BlankControlRecord();
    if (held > 0) {
      std::string part = line.files.GetRecord(kControlChannel, number);
      record.replace(0, static_cast<std::size_t>(held), part, 0, static_cast<std::size_t>(held));
    }
    return record;
  }
  return line.files.GetRecord(kControlChannel, number);
}

std::int16_t ResourceBits(const std::string& record) {
  return toolkit::ReadInt16(record, control_dat::kResourceBitsOffset);
}

// Sets this line's resource bits to what `change` makes of them.
template <typename Change>
void ChangeOwnBits(Line& line, Change change) {
  std::string record = ReadControlRecord(line, OwnRecord(line));
  toolkit::WriteInt16(record, control_dat::kResourceBitsOffset, change(ResourceBits(record)));
  line.files.PutRecord(kControlChannel, OwnRecord(line), record);
}

// Masks name bits 0 to 7; clearing one clears bits 8 to 15 as well.
std::int16_t Cleared(std::int16_t bits, std::int16_t mask) {
  return static_cast<std::int16_t>(bits & static_cast<std::int16_t>(255 - mask));
}

bool HeldElsewhere(Line& line, std::int16_t mask) {
  for (std::int64_t number = 1; number <= LastRecord(line); ++number) {
    if (number == OwnRecord(line)) continue;
    if ((ResourceBits(ReadControlRecord(line, number)) & mask) != 0) return true;
  }
  return false;
}

// Closes channel 7 however the operation ends, so the next one can open it again.
class ControlChannelCloser {
 public:
  explicit ControlChannelCloser(Line& line) : line_(line) {}
  ~ControlChannelCloser() {
    try {
      line_.files.Close(kControlChannel);
    } catch (const toolkit::FileError&) {
      // Uncached: there is nothing left to write, and the operation's own error is on its way.
    }
  }
  ControlChannelCloser(const ControlChannelCloser&) = delete;
  ControlChannelCloser& operator=(const ControlChannelCloser&) = delete;

 private:
  Line& line_;
};

// A file that lacks records of some lines gets blank ones for them, the others kept: once a
// line holds a resource the file is whole, so no later OpenControlFile finds it short and
// rewrites it, which would clear the claims of lines that hold resources.
void AddMissingRecords(Line& line) {
  std::int64_t count = line.files.Length(kControlChannel) / kControlRecordLength;
  const std::string blank = BlankControlRecord();
  for (std::int64_t number = count + 1; number <= LastRecord(line); ++number) {
    line.files.PutRecord(kControlChannel, number, blank);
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

std::int16_t OpenControlFile(Line& line) {
  OpenControlChannel(line);
  std::int64_t count = line.files.Length(kControlChannel) / kControlRecordLength;
  if (count < LastRecord(line)) {
    const std::string blank = BlankControlRecord();
    for (std::int64_t number = 1; number <= LastRecord(line); ++number) {
      line.files.PutRecord(kControlChannel, number, blank);
    }
    count = LastRecord(line);
  }
  return static_cast<std::int16_t>(count > 32767 ? 32767 : count);
}

bool AcquireResource(Line& line, std::int16_t mask) {
  OpenControlChannel(line);
  ControlChannelCloser closer(line);
  AddMissingRecords(line);
  for (int tries = 1;; ++tries) {
    ChangeOwnBits(line, [&](std::int16_t bits) { return static_cast<std::int16_t>(bits | mask); });
    if (!HeldElsewhere(line, mask)) return true;
    ChangeOwnBits(line, [&](std::int16_t bits) { return Cleared(bits, mask); });
    if (tries == kTriesBeforeMessage) ShowText(line, kResourceBusyMessage);
    if (tries == kMostTries) return false;
    WaitSeconds(line, toolkit::ToInteger(RandomFraction(line) * kLongestPause));
  }
}

void ReleaseResource(Line& line, std::int16_t mask) {
  OpenControlFile(line);
  ControlChannelCloser closer(line);
  ChangeOwnBits(line, [&](std::int16_t bits) { return Cleared(bits, mask); });
}

}  // namespace line
