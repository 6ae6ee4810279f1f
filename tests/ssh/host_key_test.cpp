/*
 * Logs in to a test sshd and compares the outcome with the known-hosts file, to pin down when a
 * host key is learned, matched or refused. The login tests share that one file and mostly compare
 * its whole text, so each of those needs it to hold no other entries at the start. A separate test
 * checks the fingerprint text itself against ssh-keygen, since the stored lines are built from it.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "config/known_hosts.hpp"
#include "ssh/connect.hpp"
#include "ssh/host_key.hpp"
#include "support/await_result.hpp"
#include "support/ssh_logins.hpp"
#include "support/sshd_server.hpp"
#include "support/test_keys.hpp"
#include "util/base64.hpp"

namespace korvalin::ssh {
namespace {

using testing::await_result;
using testing::key_login;
using testing::TestSshd;

std::string known_hosts() { return testing::read_file(config::known_hosts_path()); }

std::string entry(const std::string& host, std::uint16_t port, const std::string& type, const std::string& fp) {
  return host + ":" + std::to_string(port) + ":" + type + " " + fp + "\n";
}

TEST(HostKeyFingerprint, IsOpenSshsSha256Text) {
  testing::TempDir dir;
  testing::run_checked({"ssh-keygen", "-q", "-N", "", "-t", "ecdsa", "-f", (dir / "k").string()});
  const auto line = testing::read_file(dir / "k.pub");
  std::istringstream in(line);
  // A .pub line is type, base64 blob, comment; the fingerprint is taken over the decoded blob
  // alone.
  std::string type, b64;
  in >> type >> b64;
  const auto blob = base64_decode(b64);
  ASSERT_TRUE(blob);
  const std::string bytes(blob->begin(), blob->end());
  const auto listed = testing::run_checked({"ssh-keygen", "-l", "-E", "sha256", "-f", (dir / "k.pub").string()});
  const auto fp = host_key_fingerprint(bytes);
  // "SHA256:" is 7 characters, and a 32-byte digest is 43 in base64 without its padding: 50
  // together.
  EXPECT_EQ(fp.size(), 50u);
  // The spaces on both sides make the match cover the whole field, so a shortened or padded
  // fingerprint fails.
  EXPECT_NE(listed.find(" " + fp + " "), std::string::npos) << listed << fp;
  EXPECT_EQ(host_key_type(bytes), "ecdsa-sha2-nistp256");
}

TEST(HostKeys, LearnedOnceThenMatched) {
  TestSshd sshd;
  sshd.authorize(testing::test_keys().openssh("ed25519", false).public_line);
  const auto fp = sshd.host_key_fingerprint("ed25519");

  auto first = await_result(connect_with_timeout(key_login(sshd)));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->first_key, fp);
  EXPECT_EQ(known_hosts(), entry("127.0.0.1", sshd.port(), "ssh-ed25519", fp));

  auto second = await_result(connect_with_timeout(key_login(sshd)));
  ASSERT_TRUE(second) << second.error();
  // first_key is set only by the login that stored the key; a match leaves it empty and adds no
  // second line.
  EXPECT_FALSE(second->first_key);
  EXPECT_EQ(known_hosts(), entry("127.0.0.1", sshd.port(), "ssh-ed25519", fp));
}

TEST(HostKeys, ChangedKeyIsRefusedAndNothingIsOverwritten) {
  TestSshd sshd;
  sshd.authorize(testing::test_keys().openssh("ed25519", false).public_line);
  ASSERT_TRUE(await_result(connect_with_timeout(key_login(sshd))));
  const auto before = known_hosts();

  sshd.replace_host_keys();
  auto r = await_result(connect_with_timeout(key_login(sshd)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HOST_KEY_CHANGED:127.0.0.1:" + std::to_string(sshd.port()));
  // The old entry must survive the refusal, or the next attempt would accept the new key as a
  // first one.
  EXPECT_EQ(known_hosts(), before);
}

TEST(HostKeys, KeptWhenTheLoginThenFailsAndNamedAsTyped) {
  TestSshd sshd;
  // No key is authorized here, as the login is meant to fail after the host key was stored.
  auto p = key_login(sshd);
  p.auth = "Password";  // checked only after the handshake
  auto r = await_result(connect_with_timeout(p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported auth method: Password");
  const auto fp = sshd.host_key_fingerprint("ed25519");
  EXPECT_EQ(known_hosts(), entry("127.0.0.1", sshd.port(), "ssh-ed25519", fp));

  // Another name for the same server is another entry.
  p.host = "localhost";
  ASSERT_FALSE(await_result(connect_with_timeout(p)));
  EXPECT_EQ(known_hosts(),
            entry("127.0.0.1", sshd.port(), "ssh-ed25519", fp) + entry("localhost", sshd.port(), "ssh-ed25519", fp));
}

TEST(HostKeys, RsaHostKeyIsStoredAsSshRsa) {
  testing::SshdOptions options;
  options.host_key_types = {"rsa"};
  TestSshd sshd(options);
  sshd.authorize(testing::test_keys().openssh("ed25519", false).public_line);
  auto r = await_result(connect_with_timeout(key_login(sshd)));
  ASSERT_TRUE(r) << r.error();
  // The stored type is the key's own, not the name of a signature algorithm such as rsa-sha2-512.
  EXPECT_EQ(known_hosts(), entry("127.0.0.1", sshd.port(), "ssh-rsa", sshd.host_key_fingerprint("rsa")));
}

}  // namespace
}  // namespace korvalin::ssh
