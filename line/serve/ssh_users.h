// The callers an SSH front door lets in with --ssh-users FILE. Each line of the file names a
// caller and one way for them to sign in, a password hash or a public key:
//
//   # NAME  SECRET
//   sysop   $y$j9T$...                      a crypt(3) hash (yescrypt, SHA-512 crypt, bcrypt)
//   sysop   ssh-ed25519 AAAAC3Nz... home    a public key as in authorized_keys
//
// Passwords are never kept in the clear: a secret that is neither a hash nor a key is refused.
#pragma once

#include <libssh/libssh.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace line::serve {

struct KeyRelease {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using OwnedKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyRelease>;

class SshUsers {
 public:
  // Reads the file; on failure `error` names the file, the line and what is wrong.
  static bool Load(const std::filesystem::path& file, SshUsers& users, std::string& error);
  // Reads the text of such a file; `name` is what errors call it.
  static bool Parse(const std::string& name, const std::string& text, SshUsers& users,
                    std::string& error);

  bool PasswordMatches(const std::string& user, const std::string& password) const;
  bool KeyAllowed(const std::string& user, ssh_key key) const;
  bool HasPasswords() const { return !hashes_.empty(); }
  bool HasKeys() const { return !keys_.empty(); }

 private:
  std::multimap<std::string, std::string> hashes_;
  std::multimap<std::string, std::shared_ptr<std::remove_pointer_t<ssh_key>>> keys_;
};

}  // namespace line::serve
