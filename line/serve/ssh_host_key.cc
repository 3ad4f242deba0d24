/*
 * Reads a private host key from its file, first generating one and writing it there when the file
 * is absent. A new key is not used straight from memory: its text is stored, read back through the
 * same owner-only check as an existing file, and then parsed, so both cases share one path.
 * Failures come back as a null key or an empty string, with the reason in `error` where there is
 * one.
 */
#include "line/serve/ssh_host_key.h"

#include "platform/private_file.h"

namespace line::serve {

namespace {

// An empty result means failure and `error` is set. The null passphrase leaves the text
// unencrypted, so the file's permissions are what protect it.
std::string NewKeyText(const HostKeyKind& kind, std::string& error) {
  ssh_key made = nullptr;
  if (ssh_pki_generate(kind.type, kind.bits, &made) != SSH_OK) {
    error = std::string("cannot make an ") + kind.name + " host key";
    return {};
  }
  OwnedKey key(made);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK) {
    error = "cannot write out the new host key";
    return {};
  }
  std::string copy = text;
  ssh_string_free_char(text);
  return copy;
}

}  // namespace

OwnedKey LoadOrMakeHostKey(const std::filesystem::path& file, const HostKeyKind& kind, bool& made,
                           std::string& error) {
  made = false;
  std::string text;
  std::error_code failed = platform::ReadWholeFile(file, platform::FileGuard::kOwnerOnly, text);
  if (failed == std::errc::no_such_file_or_directory) {
    std::string fresh = NewKeyText(kind, error);
    if (fresh.empty()) return nullptr;
    failed = platform::CreatePrivateFile(file, fresh);
    // If two servers start together, the slower one gets file_exists, drops its own key, leaves
    // `made` false and reads the other's.
    made = !failed;
    // Another server made it in the meantime: that one is the board's key.
    if (!failed || failed == std::errc::file_exists) {
      failed = platform::ReadWholeFile(file, platform::FileGuard::kOwnerOnly, text);
    }
  }
  if (failed == std::errc::permission_denied || failed == std::errc::operation_not_permitted) {
    error = "the SSH host key " + file.string() +
            (failed == std::errc::operation_not_permitted ? " is owned by another user"
                                                           : " may be read or written by others") +
            ": make it owned by the user the server runs as and private (chmod 600)";
    return nullptr;
  }
  if (failed) {
    error = "cannot read the SSH host key " + file.string() + ": " + failed.message();
    return nullptr;
  }
  ssh_key loaded = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &loaded) != SSH_OK) {
    error = "the SSH host key " + file.string() +
            " holds no private key that can be read; move it away and a new one is made";
    return nullptr;
  }
  OwnedKey key(loaded);
  // A readable key of another kind, such as RSA text in the ed25519 file, is refused too, and
  // `key` frees it on return.
  if (ssh_key_type(key.get()) != kind.type) {
    error = "the SSH host key " + file.string() + " is no " + kind.name +
            " key; move it away and a new one is made";
    return nullptr;
  }
  return key;
}

std::string Fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  std::size_t length = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return {};
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
  // Released before `text` is tested, so the failure return frees it as well.
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return {};
  std::string copy = text;
  ssh_string_free_char(text);
  return copy;
}

}  // namespace line::serve
