// The board's SSH host key: an ed25519 key in the board's main directory, made on the first
// start for the owner alone and never written over, so callers' clients keep recognising it.
#pragma once

#include <filesystem>
#include <string>

#include "line/serve/ssh_users.h"

namespace line::serve {

inline constexpr const char* kHostKeyFile = "ssh_host_ed25519_key";

// Loads the key, making it first when the file is absent (`made` says so). A key file that
// others may read, or that holds no key, is refused: `error` says what to do.
OwnedKey LoadOrMakeHostKey(const std::filesystem::path& file, bool& made, std::string& error);

}  // namespace line::serve
