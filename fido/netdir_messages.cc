/*
 * Gives new messages their numbers in netdir and puts them there without replacing a file. Both
 * Store forms go through StoreBy, which asks NextNumber for a free number, tries to place the file
 * under it and starts again when the name turns out to be taken. `there_` spares disk tests but
 * may be out of date, so the placing itself decides. StoreBy records its outcome in `there_` and
 * in the session's path lookups, which keeps later searches right.
 */
#include "fido/netdir_messages.h"

#include <charconv>

#include "fido/message_export.h"
#include "toolkit/errors.h"
#include "toolkit/files.h"
#include "toolkit/host_files.h"
#include "toolkit/text.h"

namespace fido {
namespace {

constexpr std::string_view kMessageExtension = ".MSG";

// The number of a stored message's file name as the existence test finds it, without regard
// to case (12.MSG, 12.msg); 0 for any other name (012.MSG, 12.MSG.bak, a.MSG).
int NumberOfName(std::string_view name) {
  // HostPath writes numbers without leading zeros, so 012.MSG is a different file from 12.MSG and
  // must not mark 12 as taken. The length test also keeps the substr calls below in range.
  if (name.size() <= kMessageExtension.size() || name.front() == '0') return 0;
  std::string_view extension = name.substr(name.size() - kMessageExtension.size());
  if (toolkit::UpperCase(std::string(extension)) != kMessageExtension) return 0;
  std::string_view digits = name.substr(0, name.size() - kMessageExtension.size());
  int number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Refuses a number too large for int as well as leftovers such as the a in 12a.MSG.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  // from_chars accepts a minus sign, so -5.MSG gets this far and is turned away by the range.
  return number >= 1 && number <= kHighestMessageNumber ? number : 0;
}

}  // namespace

std::filesystem::path NetdirFolder(Gateway& gateway) {
  return gateway.session.files.HostPath(toolkit::StripTrailingBackslash(gateway.Settings.netdir),
                                        "open");
}

NetdirMessages::NetdirMessages(Gateway& gateway, Listing listing)
    : gateway_(gateway), folder_(NetdirFolder(gateway)) {
  toolkit::Files& files = gateway_.session.files;
  // `there_` stays empty in this mode, so it may be indexed only where `listed_` is set.
  if (listing == Listing::kTestEach) return;
  std::vector<std::string> names = files.Host().List(folder_);
  listed_ = true;
  // One slot more than the highest number, so that a number is its own index; slot 0 is unused.
  there_.assign(kHighestMessageNumber + 1, false);
  for (const std::string& name : names) {
    if (int number = NumberOfName(name)) there_[static_cast<std::size_t>(number)] = true;
  }
}

std::filesystem::path NetdirMessages::HostPath(int number) const {
  return folder_ / (toolkit::IntToText(number) + std::string(kMessageExtension));
}

std::int16_t NetdirMessages::NextNumber() {
  toolkit::Files& files = gateway_.session.files;
  return NextFreeNumber(gateway_, [&](int number) {
    const std::string name = MessageFileName(gateway_, number);
    if (!listed_) return files.FileExists(name);
    auto slot = static_cast<std::size_t>(number);
    // The test deletes a zero-length message and finds its number free, so the answer is stored
    // back. The cast is needed because vector<bool> yields a proxy, while the lambda's returns
    // must all be bool.
    if (there_[slot]) return static_cast<bool>(there_[slot] = files.FileExists(name));
    // The entry the test makes, and its finding, without asking the disk.
    files.Trace(name, toolkit::FileMode::kBinary, toolkit::FileAccess::kRead,
                files.LowestFreeChannel(), 0);
    files.NoteFinding(name, toolkit::Files::Finding::kAbsent);
    return false;
  });
}

// When the rename is refused, StoreBy throws, so the temporary stays where it is and is not noted
// as removed.
int NetdirMessages::Store(const std::filesystem::path& temporary,
                          const std::function<void(int)>& before_rename) {
  toolkit::HostFiles host = gateway_.session.files.Host();
  int number = StoreBy(
      [&](const std::filesystem::path& target) { return host.TryRename(temporary, target, false); },
      before_rename,
      [&](const std::filesystem::path& target, std::error_code error) {
        throw toolkit::FileError::Refused("rename", temporary.string(), "", error.message(),
                                          "to " + target.string());
      });
  // A listing of the folder held for lookups takes the change in without reading it again.
  gateway_.session.files.Paths().NoteRemoved(temporary);
  return number;
}

// The file had no name before, so unlike the rename there is no old path to note as removed.
int NetdirMessages::Store(toolkit::HostFile& unnamed,
                          const std::function<void(int)>& before_naming) {
  return StoreBy(
      [&](const std::filesystem::path& target) { return unnamed.Platform().Name(target); },
      before_naming,
      [](const std::filesystem::path& target, std::error_code error) {
        toolkit::RefuseHostOperation("create", target, error, "stored message");
      });
}

int NetdirMessages::StoreBy(
    const std::function<std::error_code(const std::filesystem::path&)>& place,
    const std::function<void(int)>& before_placing,
    const std::function<void(const std::filesystem::path&, std::error_code)>& refuse) {
  for (;;) {
    int number = NextNumber();
    std::filesystem::path target = HostPath(number);
    // Runs before every attempt, so it can be called more than once for one message, each time
    // with the number about to be tried; only the returned number is final.
    if (before_placing) before_placing(number);
    std::error_code error = place(target);
    // A name found taken is marked too; otherwise the listing would go on calling that number free
    // without asking the disk. Other errors say nothing about the number and leave it unmarked.
    if (listed_ && (!error || error == std::errc::file_exists)) {
      there_[static_cast<std::size_t>(number)] = true;
    }
    if (error == std::errc::file_exists) continue;
    // `refuse` must throw: if it returned, the lines below would report a message that was not
    // stored.
    if (error) refuse(target, error);
    gateway_.session.files.Paths().NoteCreated(target);
    return number;
  }
}

}  // namespace fido
