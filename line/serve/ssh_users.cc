/*
 * Turns the text of a users file into two tables, password hashes and public keys by user name,
 * and answers sign-in questions from them. Load checks who may change the file and passes its text
 * to Parse, which stops at the first bad line and names it in `error`. PasswordMatches and
 * KeyAllowed then only look up entries, so they can tell nothing about a file that failed to load.
 */
#include "line/serve/ssh_users.h"

#include <crypt.h>

#include <sstream>

#include "platform/private_file.h"

namespace line::serve {

namespace {

// A hash no password matches, checked for unknown names so that they take as long to refuse
// as known ones.
constexpr const char* kNoOnesHash =
    "$6$kovaserve$G0NL4bGqmZ1u2y4DQ6k3z1C6F8N0m3fEtrm0rJq3B3c5C0y6oQp9y3aX8u1Tq2Wn6nV7xQ0bS5m0"
    "kQe7jT1Hs/";

// Needs a second '$' after the leading one: "$6$x" passes, while "$abc" does not and goes on to be
// tried as a key type.
bool LooksLikeHash(const std::string& secret) {
  return secret.size() > 3 && secret[0] == '$' && secret.find('$', 1) != std::string::npos;
}

// The crypt(3) hash of the password in the setting's method and salt; empty on failure.
std::string Hash(const std::string& password, const std::string& setting) {
  // Each call works in its own crypt_data, so sign-ins on different threads don't overwrite each
  // other's result. `hashed` points into it, and the return copies the text out before it is
  // freed.
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(password.c_str(), setting.c_str(), data.get());
  // crypt reports some failures as a string starting with '*', which must not pass for a hash.
  if (hashed == nullptr || hashed[0] == '*') return {};
  return hashed;
}

// Goes through all the bytes instead of stopping at the first difference, so the time taken does
// not show how much of the hash agreed.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace

bool SshUsers::Load(const std::filesystem::path& file, SshUsers& users, std::string& error) {
  std::string text;
  // Whoever may write the file may let anyone in: it must be the server's user's alone.
  std::error_code failed = platform::ReadWholeFile(file, platform::FileGuard::kOwnerWritesOnly, text);
  if (failed == std::errc::operation_not_permitted) {
    error = "the SSH users file " + file.string() +
            " is owned by another user: make it owned by the user the server runs as";
    return false;
  }
  if (failed == std::errc::permission_denied) {
    error = "the SSH users file " + file.string() +
            " may be written by others: make it writable by its owner alone (chmod 600)";
    return false;
  }
  if (failed) {
    error = "cannot read the SSH users file " + file.string() + ": " + failed.message();
    return false;
  }
  return Parse(file.string(), text, users, error);
}

// Entries are added to `users` line by line and nothing is cleared first, so after a false return
// it may already hold the lines before the bad one.
bool SshUsers::Parse(const std::string& name, const std::string& text, SshUsers& users,
                     std::string& error) {
  // Lines end in LF, CR LF or CR alone, as whichever editor wrote the file left them.
  std::size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line_text = text.substr(start, end - start);
    // With "a\r\nb", end is 1 and start becomes 3, so the pair counts as one line break. On a last
    // line without a break, start passes the end of the text and the loop stops.
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);

    auto wrong = [&](const std::string& what) {
      error = name + " line " + std::to_string(number) + ": " + what;
      return false;
    };
    for (char c : line_text) {
      if ((static_cast<unsigned char>(c) < ' ' && c != '\t') || c == '\x7f') {
        return wrong("holds a control byte; each line is NAME and a password hash or a public key");
      }
    }
    std::istringstream fields(line_text);
    std::string user, secret;
    // Blank lines and comments are skipped but still counted, so the numbers in errors match an
    // editor's.
    if (!(fields >> user) || user[0] == '#') continue;
    if (!(fields >> secret)) return wrong("\"" + user + "\" has no password hash or key");
    if (LooksLikeHash(secret)) {
      // Checked without hashing, so that a costly hash costs nothing until someone signs in.
      int check = crypt_checksalt(secret.c_str());
      if (check == CRYPT_SALT_METHOD_LEGACY) {
        return wrong("the password hash of \"" + user +
                     "\" is of an old, weak method; make a new one (openssl passwd -6)");
      }
      if (check != CRYPT_SALT_OK) {
        return wrong("the password hash of \"" + user + "\" is not one crypt(3) knows");
      }
      std::string more;
      if (fields >> more && more[0] != '#') {
        return wrong("\"" + more + "\" after the password hash of \"" + user +
                     "\" (a hash holds no blanks; a comment starts with #)");
      }
      users.hashes_.emplace(user, secret);
      continue;
    }
    enum ssh_keytypes_e type = ssh_key_type_from_name(secret.c_str());
    if (type == SSH_KEYTYPE_UNKNOWN) {
      return wrong("the secret of \"" + user +
                   "\" is neither a crypt(3) password hash (make one with: openssl passwd -6) "
                   "nor a public key such as ssh-ed25519 AAAA...; passwords are not kept in "
                   "the clear");
    }
    std::string base64;
    ssh_key key = nullptr;
    if (!(fields >> base64) || ssh_pki_import_pubkey_base64(base64.c_str(), type, &key) != 0) {
      return wrong("the " + secret + " key of \"" + user + "\" cannot be read");
    }
    // The shared pointer takes over the key and frees it with ssh_key_free. Anything after the
    // base64 is not read, so a key's usual trailing comment may stay.
    users.keys_.emplace(user, std::shared_ptr<std::remove_pointer_t<ssh_key>>(key, ssh_key_free));
  }
  if (users.hashes_.empty() && users.keys_.empty()) {
    error = name + ": names no caller; each line is NAME and a password hash or a public key";
    return false;
  }
  return true;
}

bool SshUsers::PasswordMatches(const std::string& user, const std::string& password) const {
  auto [first, last] = hashes_.equal_range(user);
  if (first == last) {
    Hash(password, kNoOnesHash);
    return false;
  }
  bool matches = false;
  for (auto it = first; it != last; ++it) {
    // The stored hash serves as the setting because crypt takes the method and salt from its
    // start, so the right password gives the same string again.
    std::string hashed = Hash(password, it->second);
    // The loop goes on after a match, so the time spent does not depend on which entry matched. An
    // empty result is a failed hash and never counts.
    if (!hashed.empty() && SameText(hashed, it->second)) matches = true;
  }
  return matches;
}

bool SshUsers::KeyAllowed(const std::string& user, ssh_key key) const {
  auto [first, last] = keys_.equal_range(user);
  for (auto it = first; it != last; ++it) {
    // Compares only the public parts, since the client's offered key has no private one; 0 means
    // equal.
    if (ssh_key_cmp(key, it->second.get(), SSH_KEY_CMP_PUBLIC) == 0) return true;
  }
  return false;
}

}  // namespace line::serve
