// The stored messages of netdir as one run that adds to them sees them: the folder listed once
// when the run starts, the run's own messages added as they are stored. Free numbers are then
// found without asking the file system about each one; a message another program stored since
// the listing is found at the rename, which never replaces a file, and its number passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fido/gateway.h"
#include "toolkit/host_files.h"

namespace fido {

// netdir's host folder. Mapped as a folder, so that no listing of it is read for the lookup.
std::filesystem::path NetdirFolder(Gateway& gateway);

class NetdirMessages {
 public:
  // Lists netdir for a run of many messages (a folder that cannot be listed is a
  // toolkit::FileError naming it); without `listed`, for one message, every number is tested
  // on the disk.
  enum class Listing { kListed, kTestEach };
  NetdirMessages(Gateway& gateway, Listing listing);

  // NextMessageNumber: the same numbers tested in the same order, each with its trace entry. On
  // a listing, a number it holds is tested on the disk (a zero-length message is deleted and
  // its number taken) and one it lacks is free without asking the disk.
  std::int16_t NextNumber();
  // StoreAsNextMessage on the listing.
  int Store(const std::filesystem::path& temporary, const std::function<void(int)>& before_rename);
  // The same for a whole message in a file without a name (platform::OpenOptions::unnamed),
  // linked in under its number instead of renamed.
  int Store(toolkit::HostFile& unnamed, const std::function<void(int)>& before_naming);

  // netdir's host folder, and the host path of message `number` in it.
  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path HostPath(int number) const;

 private:
  // Gives the message the next free number: `place` puts it under the name and answers
  // errc::file_exists, changing nothing, where a file stands; any other refusal goes to
  // `refuse`, which throws.
  int StoreBy(const std::function<std::error_code(const std::filesystem::path&)>& place,
              const std::function<void(int)>& before_placing,
              const std::function<void(const std::filesystem::path&, std::error_code)>& refuse);

  Gateway& gateway_;
  std::filesystem::path folder_;
  bool listed_ = false;
  std::vector<bool> there_;  // by number, on a listing: a .MSG of that number was there or stored
};

}  // namespace fido
