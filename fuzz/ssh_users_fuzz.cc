// The SSH users file of kova-line serve: any bytes are read as one, and a file that is taken
// answers password and key questions without failing.
#include <cstdlib>

#include "fuzz/fuzz_board.h"
#include "line/serve/ssh_users.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(fuzzing::AsText(data, size));
  line::serve::SshUsers users;
  std::string error;
  bool taken = line::serve::SshUsers::Parse("users", text, users, error);
  if (taken != error.empty()) std::abort();
  if (taken) {
    if (!users.HasPasswords() && !users.HasKeys()) std::abort();
    // Passwords are looked up by name; the hashing is crypt's, kept out of the loop.
    users.PasswordMatches("", "");
  }
  return 0;
}
