#include "line/serve/ssh_users.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>

#include "line/serve/ssh_host_key.h"
#include "tests/test_support.h"

namespace line::serve {
namespace {

std::string HashOf(const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  return crypt_r(password.c_str(), "$6$saltsalt$", data.get());
}

OwnedKey NewKey() {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
  return OwnedKey(key);
}

std::string PublicText(const OwnedKey& key) {
  char* text = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &text), SSH_OK);
  std::string copy = text;
  ssh_string_free_char(text);
  return "ssh-ed25519 " + copy;
}

TEST(SshUsersTest, PasswordsByTheirHashesAndKeysByTheirPublicHalves) {
  OwnedKey alice_key = NewKey(), stranger_key = NewKey();
  std::string text = "# callers\n\nsysop " + HashOf("tide") + "\nsysop " + HashOf("moon") +
                     "\nalice " + PublicText(alice_key) + " alice@home\n";
  SshUsers users;
  std::string error;
  ASSERT_TRUE(SshUsers::Parse("users", text, users, error)) << error;
  EXPECT_TRUE(users.PasswordMatches("sysop", "tide"));
  EXPECT_TRUE(users.PasswordMatches("sysop", "moon"));
  EXPECT_FALSE(users.PasswordMatches("sysop", "Tide"));
  EXPECT_FALSE(users.PasswordMatches("sysop", ""));
  EXPECT_FALSE(users.PasswordMatches("alice", "tide"));
  EXPECT_FALSE(users.PasswordMatches("nobody", "tide"));
  EXPECT_TRUE(users.KeyAllowed("alice", alice_key.get()));
  EXPECT_FALSE(users.KeyAllowed("alice", stranger_key.get()));
  EXPECT_FALSE(users.KeyAllowed("sysop", alice_key.get()));
  EXPECT_TRUE(users.HasPasswords());
  EXPECT_TRUE(users.HasKeys());
}

TEST(SshUsersTest, FilesThatWouldLetAnyoneInOrKeepPasswordsInTheClearAreRefused) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"sysop secret\n",
       "users line 1: the secret of \"sysop\" is neither a crypt(3) password hash"},
      {"# only\n\nsysop\n", "users line 3: \"sysop\" has no password hash or key"},
      {"sysop $9$nothing$known\n", "users line 1: the password hash of \"sysop\" is not one"},
      {"sysop $1$saltsalt$2xbQjrB2WpQ4tM0p5BWsM/\n",
       "users line 1: the password hash of \"sysop\" is of an old, weak method"},
      {"alice ssh-ed25519 AAAAnot-a-key\n", "users line 1: the ssh-ed25519 key of \"alice\""},
      {"alice ssh-ed25519\n", "users line 1: the ssh-ed25519 key of \"alice\" cannot be read"},
      {"# nobody\n", "users: names no caller"},
      {"", "users: names no caller"},
  };
  for (const Case& c : cases) {
    SshUsers users;
    std::string error;
    EXPECT_FALSE(SshUsers::Parse("users", c.text, users, error)) << c.text;
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.text << ": " << error;
  }
}

TEST(SshHostKeyTest, EachKindIsMadeOnceForTheOwnerAloneAndNeverWrittenOver) {
  testing_support::ScopedTempDir temp;
  for (const HostKeyKind& kind : kHostKeyKinds) {
    SCOPED_TRACE(kind.name);
    std::filesystem::path file = temp.path() / kind.file;
    bool made = false;
    std::string error;
    OwnedKey first = LoadOrMakeHostKey(file, kind, made, error);
    ASSERT_TRUE(first) << error;
    EXPECT_TRUE(made);
    EXPECT_EQ(ssh_key_type(first.get()), kind.type);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string bytes = testing_support::ReadFile(file);

    OwnedKey again = LoadOrMakeHostKey(file, kind, made, error);
    ASSERT_TRUE(again) << error;
    EXPECT_FALSE(made);
    EXPECT_EQ(ssh_key_cmp(first.get(), again.get(), SSH_KEY_CMP_PRIVATE), 0);
    EXPECT_EQ(testing_support::ReadFile(file), bytes);

    std::filesystem::permissions(file, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(LoadOrMakeHostKey(file, kind, made, error));
    EXPECT_NE(error.find("may be read by others"), std::string::npos) << error;
    EXPECT_EQ(testing_support::ReadFile(file), bytes);
  }

  std::filesystem::path broken = temp.path() / "broken_key";
  testing_support::WriteFile(broken, "not a key");
  std::filesystem::permissions(
      broken, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  bool made = false;
  std::string error;
  EXPECT_FALSE(LoadOrMakeHostKey(broken, made, error));
  EXPECT_NE(error.find("holds no private key"), std::string::npos) << error;
  EXPECT_EQ(testing_support::ReadFile(broken), "not a key");

  // A key of another kind where the RSA key belongs (copied over by hand, say) is not taken
  // for it: the server would offer callers an RSA key it does not have.
  std::filesystem::path misplaced = temp.path() / "misplaced_rsa_key";
  std::filesystem::copy_file(temp.path() / kEd25519HostKey.file, misplaced);
  std::filesystem::permissions(
      misplaced, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(LoadOrMakeHostKey(misplaced, kHostKeyKinds[2], made, error));
  EXPECT_NE(error.find("is no RSA key"), std::string::npos) << error;
}

}  // namespace
}  // namespace line::serve
