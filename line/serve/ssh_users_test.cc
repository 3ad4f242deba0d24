/*
 * Tests who gets in by a users file, and which key and users files a server refuses. The helpers
 * make real hashes and ed25519 keys on each run. The users tests build the text of a file in
 * memory, hand it to Parse and then ask about callers; the host key and ownership tests work on
 * files in a temporary directory, because mode and owner are part of what is checked. Refusals are
 * matched on the words of the error, so rewording a message means changing the text expected here
 * too.
 */
#include "line/serve/ssh_users.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "line/serve/ssh_host_key.h"
#include "tests/test_support.h"

namespace line::serve {
namespace {

// crypt_r puts its result inside the crypt_data it is given and returns a pointer into it, so the
// text has to be copied into the std::string before `data` is freed. make_unique hands the struct
// over zeroed, as crypt_r needs on first use. The salt is fixed, so one password gives the same
// SHA-512 crypt hash on every call.
std::string HashOf(const std::string& password) {
  auto data = std::make_unique<crypt_data>();
  return crypt_r(password.c_str(), "$6$saltsalt$", data.get());
}

OwnedKey NewKey() {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key), SSH_OK);
  return OwnedKey(key);
}

// libssh exports the base64 part alone, in memory that ssh_string_free_char must release: the text
// is copied first, and the key type put before it to make the form a users file takes.
std::string PublicText(const OwnedKey& key) {
  char* text = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &text), SSH_OK);
  std::string copy = text;
  ssh_string_free_char(text);
  return "ssh-ed25519 " + copy;
}

TEST(SshUsersTest, PasswordsByTheirHashesAndKeysByTheirPublicHalves) {
  OwnedKey alice_key = NewKey(), stranger_key = NewKey();
  // Two lines for one caller add up: either password of "sysop" is taken below. The comment line
  // and the empty one are passed over, and so is the note after the key.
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

TEST(SshUsersTest, LinesEndInLfCrLfOrCrAlone) {
  OwnedKey alice_key = NewKey();
  const std::string lines[] = {"# callers", "sysop " + HashOf("tide") + " # the sysop",
                               "alice " + PublicText(alice_key) + " alice@home", "",
                               "bob " + HashOf("moon")};
  // With CR alone the text holds no LF at all. A reader that split at LF only would see one line,
  // beginning with '#', and find no caller in it.
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : end == "\r" ? "CR" : "CR LF");
    std::string text;
    for (const std::string& line : lines) text += line + end;
    SshUsers users;
    std::string error;
    ASSERT_TRUE(SshUsers::Parse("users", text, users, error)) << error;
    EXPECT_TRUE(users.PasswordMatches("sysop", "tide"));
    EXPECT_TRUE(users.KeyAllowed("alice", alice_key.get()));
    EXPECT_TRUE(users.PasswordMatches("bob", "moon"));
    // The last line needs no end of its own.
    text.resize(text.size() - end.size());
    ASSERT_TRUE(SshUsers::Parse("users", text, users, error)) << error;
    EXPECT_TRUE(users.PasswordMatches("bob", "moon"));
  }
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
      {"sysop " + HashOf("tide") + " tide\n", "users line 1: \"tide\" after the password hash"},
      {"alice\x1b[2J " + HashOf("tide") + "\n", "users line 1: holds a control byte"},
      {"# fine\r\nsysop " + HashOf("tide") + "\r\nalice\x01 x\r\n",
       "users line 3: holds a control byte"},
      {"# fine\rsysop\r", "users line 2: \"sysop\" has no password hash or key"},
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

// Each kind goes through three calls on one path: the first makes the file, the second reads the
// same key back, the third meets a wider mode and refuses. The bytes are compared after the later
// two, so a call that wrote a new key would show.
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

    // Added to 0600 this gives 0640. Without perm_options::add the mode would be replaced by 0040,
    // and the owner's own bits would be gone.
    std::filesystem::permissions(file, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_FALSE(LoadOrMakeHostKey(file, kind, made, error));
    EXPECT_NE(error.find("may be read or written by others"), std::string::npos) << error;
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
  // The loop above left this key at 0640, so the copy is set to 0600 to make its kind the only
  // thing wrong with it.
  std::filesystem::copy_file(temp.path() / kEd25519HostKey.file, misplaced);
  std::filesystem::permissions(
      misplaced, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(LoadOrMakeHostKey(misplaced, kHostKeyKinds[2], made, error));
  EXPECT_NE(error.find("is no RSA key"), std::string::npos) << error;
}

// The files a server trusts must be its own user's: whoever else may write one may let
// anyone in (a key they know, a name of their own). Only the superuser can give a file away,
// and the suite runs as it.
TEST(SshFilesTest, AKeyOrUsersFileOfAnotherUserOrWritableByOthersIsRefusedNamingIt) {
  ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs the superuser";
  testing_support::ScopedTempDir temp;
  bool made = false;
  std::string error;
  std::filesystem::path key = temp.path() / kEd25519HostKey.file;
  ASSERT_TRUE(LoadOrMakeHostKey(key, made, error)) << error;
  std::filesystem::path users = temp.path() / "users";
  testing_support::WriteFile(users, "sysop " + HashOf("tide") + "\n");
  // A row sets both mode and owner, so it does not depend on the one before. The key must be
  // closed to others altogether, while the users file may be read by them (0644) but written by
  // neither its group (0664) nor the rest (0646).
  struct Case {
    std::filesystem::path file;
    mode_t mode;
    uid_t owner;
    std::string expected;  // empty: taken
  } cases[] = {
      {key, 0600, 0, ""},
      {key, 0600, 65534, " is owned by another user"},
      {key, 0640, 0, " may be read or written by others"},
      {users, 0644, 0, ""},
      {users, 0600, 65534, " is owned by another user"},
      {users, 0664, 0, " may be written by others"},
      {users, 0646, 0, " may be written by others"},
  };
  for (const Case& c : cases) {
    // The mode shows in decimal in the trace: 0600 reads 384.
    SCOPED_TRACE(c.file.filename().string() + " " + std::to_string(c.mode) + " " +
                 std::to_string(c.owner));
    ASSERT_EQ(::chmod(c.file.c_str(), c.mode), 0);
    // A group of -1 leaves the group as it is.
    ASSERT_EQ(::chown(c.file.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    error.clear();
    bool taken = false;
    if (c.file == key) {
      taken = static_cast<bool>(LoadOrMakeHostKey(key, made, error));
    } else {
      SshUsers loaded;
      taken = SshUsers::Load(users, loaded, error);
    }
    EXPECT_EQ(taken, c.expected.empty()) << error;
    if (!c.expected.empty()) {
      EXPECT_NE(error.find(c.file.string() + c.expected), std::string::npos) << error;
    }
  }
}

}  // namespace
}  // namespace line::serve
