// The board's SSH host keys: an ed25519, an ECDSA (P-256) and an RSA (3072 bits) key in the
// board's main directory, each made on the first start for the owner alone and never written
// over, so callers' clients keep recognising them. Older clients that know no ed25519 sign the
// server in with one of the other two.
#pragma once

#include <filesystem>
#include <string>

#include "line/serve/ssh_users.h"

namespace line::serve {

struct HostKeyKind {
  const char* file;
  const char* name;  // as the operator's notes and errors call it
  ssh_keytypes_e type;
  int bits;
};

inline constexpr HostKeyKind kEd25519HostKey{"ssh_host_ed25519_key", "ed25519",
                                             SSH_KEYTYPE_ED25519, 0};
inline constexpr HostKeyKind kHostKeyKinds[] = {
    kEd25519HostKey,
    {"ssh_host_ecdsa_key", "ECDSA", SSH_KEYTYPE_ECDSA_P256, 256},
    {"ssh_host_rsa_key", "RSA", SSH_KEYTYPE_RSA, 3072},
};
inline constexpr const char* kHostKeyFile = kEd25519HostKey.file;

// Loads the key, making it first when the file is absent (`made` says so). A key file that
// others may read, or that holds no key, is refused: `error` says what to do.
OwnedKey LoadOrMakeHostKey(const std::filesystem::path& file, const HostKeyKind& kind, bool& made,
                           std::string& error);
// The key's SHA-256 fingerprint as OpenSSH's clients show it: "SHA256:" and unpadded base64.
std::string Fingerprint(ssh_key key);

inline OwnedKey LoadOrMakeHostKey(const std::filesystem::path& file, bool& made,
                                  std::string& error) {
  return LoadOrMakeHostKey(file, kEd25519HostKey, made, error);
}

}  // namespace line::serve
