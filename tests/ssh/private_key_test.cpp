#include <gtest/gtest.h>

#include "ssh/key_material.hpp"
#include "ssh/private_key.hpp"
#include "ssh/wire.hpp"
#include "support/test_keys.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {
namespace {

using testing::KeyFile;
using testing::test_keys;

std::string public_line(const SshKey& key) {
  const auto blob = public_key_blob(key);
  return wire::blob_key_type(blob) + " " + base64_encode(blob);
}

TEST(PrivateKeyFiles, EveryFormatWithNoRightAndWrongPassphrase) {
  for (const KeyFile& k : test_keys().every_format()) {
    SCOPED_TRACE(k.label);
    auto right = load_private_key_file(k.path.string(), k.passphrase);
    ASSERT_TRUE(right) << right.error();
    EXPECT_EQ(public_line(*right), k.public_line);
    if (k.passphrase) {
      auto none = load_private_key_file(k.path.string(), std::nullopt);
      ASSERT_FALSE(none);
      EXPECT_EQ(none.error(), kNeedPassphrase);
      auto wrong = load_private_key_file(k.path.string(), std::string("wrong passphrase"));
      ASSERT_FALSE(wrong);
      EXPECT_EQ(wrong.error(), kWrongPassphrase);
    } else {
      // A passphrase given for a plain key is not needed and does no harm.
      auto extra = load_private_key_file(k.path.string(), std::string("unused"));
      ASSERT_TRUE(extra) << extra.error();
    }
  }
}

TEST(PrivateKeyFiles, UnreadableFilesGiveTheSystemText) {
  testing::TempDir dir;
  auto missing = load_private_key_file((dir / "nope").string(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  auto folder = load_private_key_file(dir.path().string(), std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory (os error 21)");
}

TEST(PrivateKeyFiles, RefusesWhatIsNoKey) {
  testing::TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"hello", "unknown key format"},
      {std::string("\xff\xfe key", 6), "the key file is not UTF-8 text"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
       "damaged key file: not an OpenSSH key"},
      {"-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", ""},
      {"PuTTY-User-Key-File-9: ssh-rsa\n", "unsupported PuTTY key file version"},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "k", c.text);
    auto r = load_private_key_file((dir / "k").string(), std::nullopt);
    ASSERT_FALSE(r) << c.text;
    if (c.error.empty())
      EXPECT_EQ(r.error().rfind("cannot read the key: ", 0), 0u) << r.error();
    else
      EXPECT_EQ(r.error(), c.error);
  }
}

TEST(PrivateKeyFiles, DamagedPuttyFileFailsItsMac) {
  auto k = test_keys().ppk("ed25519", 3, false);
  std::string text = testing::read_file(k.path);
  const auto pos = text.find("Comment: ");
  text.insert(pos + 9, "x");  // the comment is covered by the MAC
  auto r = decode_private_key(text, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "damaged key file: MAC mismatch");
}

}  // namespace
}  // namespace korvalin::ssh
