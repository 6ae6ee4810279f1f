#include <gtest/gtest.h>

#include "ssh/connect.hpp"
#include "support/await_result.hpp"
#include "support/sshd_server.hpp"
#include "support/test_keys.hpp"

namespace korvalin::ssh {
namespace {

using testing::await_result;
using testing::KeyFile;
using testing::TestSshd;

ConnectParams params_for(const TestSshd& sshd, const std::string& user, const std::string& auth) {
  ConnectParams p;
  p.host = sshd.host();
  p.port = sshd.port();
  p.user = user;
  p.auth = auth;
  return p;
}

// One sshd for the suite (every connection gets its own sshd process anyway), with a password user and the
// public halves of every test key authorised.
class Login : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::SshdOptions options;
    options.password_user = true;
    options.host_key_types = {"ed25519", "rsa"};
    sshd_ = new TestSshd(options);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  static TestSshd& sshd() { return *sshd_; }

  ConnectParams key_params(const KeyFile& k) {
    sshd().authorize(k.public_line);
    auto p = params_for(sshd(), "root", "key");
    p.keyPath = k.path.string();
    p.passphrase = k.passphrase;
    return p;
  }

  static TestSshd* sshd_;
};
TestSshd* Login::sshd_ = nullptr;

TEST_F(Login, Password) {
  auto p = params_for(sshd(), testing::kPasswordUser, "password");
  p.password = testing::kPassword;
  auto ok = await_result(connect_with_timeout(p));
  ASSERT_TRUE(ok) << ok.error() << "\n" << sshd().log();
  EXPECT_TRUE(ok->jump_handles.empty());
  EXPECT_TRUE(ok->handle);

  p.password = "wrong";
  auto bad = await_result(connect_with_timeout(p));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "authentication failed (password)");

  p.password.reset();  // an absent password is tried as the empty one
  auto empty = await_result(connect_with_timeout(p));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "authentication failed (password)");
}

// Every conversion path once: the server accepting the signature proves the converted private key.
TEST_F(Login, KeyFileOfEveryFormat) {
  auto& keys = testing::test_keys();
  const std::vector<KeyFile> files = {
      keys.openssh("ed25519", true),   keys.pem("rsa", "PEM", true),        keys.pem("ecdsa", "PEM", false),
      keys.pem("rsa", "PKCS8", false), keys.pem("ecdsa384", "PKCS8", true), keys.ed25519_pkcs8(true),
      keys.ppk("rsa", 2, true),        keys.ppk("ed25519", 2, false),       keys.ppk("ecdsa", 2, false),
      keys.ppk("rsa", 3, false),       keys.ppk("ed25519", 3, true),        keys.ppk("ecdsa384", 3, false)};
  for (const auto& k : files) {
    auto r = await_result(connect_with_timeout(key_params(k)));
    EXPECT_TRUE(r) << k.label << ": " << r.error();
  }
}

// A default OpenSSH 9.2 server no longer accepts SHA-1 "ssh-rsa" signatures: an RSA key file logs in only when it
// signs with rsa-sha2-512/256.
TEST_F(Login, RsaKeyFileAgainstADefaultServer) {
  const auto settings =
      testing::run_checked({testing::find_program("sshd"), "-T", "-f", (sshd().dir() / "sshd_config").string()});
  const auto line_start = settings.find("\npubkeyacceptedalgorithms ");
  ASSERT_NE(line_start, std::string::npos);
  const auto line = settings.substr(line_start + 1, settings.find('\n', line_start + 1) - line_start - 1);
  ASSERT_EQ((line + ",").find(" ssh-rsa,"), std::string::npos) << line;
  ASSERT_EQ((line + ",").find(",ssh-rsa,"), std::string::npos) << line;

  auto r = await_result(connect_with_timeout(key_params(testing::test_keys().openssh("rsa", false))));
  EXPECT_TRUE(r) << r.error();
}

TEST_F(Login, KeyFailures) {
  auto k = testing::test_keys().openssh("ed25519", true);
  struct Case {
    std::function<void(ConnectParams&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](ConnectParams& p) { p.keyPath.reset(); }, "keyPath is required for key auth"},
      {[](ConnectParams& p) { p.keyPath = "/nonexistent/key"; },
       "failed to load key: No such file or directory (os error 2)"},
      {[](ConnectParams& p) { p.passphrase.reset(); },
       "failed to load key: the key is encrypted and no passphrase was given"},
      {[](ConnectParams& p) { p.passphrase = "nope"; }, "failed to load key: wrong passphrase or damaged key"},
      {[](ConnectParams& p) { p.user = testing::kPasswordUser + "-nobody"; }, "authentication failed (key)"},
      {[](ConnectParams& p) { p.auth = "Key"; }, "unsupported auth method: Key"},
  };
  for (const auto& c : cases) {
    auto p = key_params(k);
    c.change(p);
    auto r = await_result(connect_with_timeout(p));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

// A login waits for each answer of the server instead of polling for it: its connection takes a bounded number of
// turns. Many logins in a row also catch a lost wake-up (a call that read the server's answer itself and is not
// called again), which would hang a login until the overall limit.
TEST_F(Login, ManyLoginsInARowWaitForTheServerWithoutSpinning) {
  auto key = key_params(testing::test_keys().openssh("ed25519", false));
  auto password = params_for(sshd(), testing::kPasswordUser, "password");
  password.password = testing::kPassword;
  ConnectLimits limits;
  limits.overall = std::chrono::seconds(20);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    auto r = await_result(connect_with_timeout(i % 3 == 2 ? password : key, limits));
    ASSERT_TRUE(r) << r.error() << "\n" << sshd().log();
    // About ten when each turn is brought by the server's answers; thousands when the login polls for them.
    EXPECT_LT(r->handle->drive_rounds(), 100U);
  }
}

TEST_F(Login, UnauthorisedKeyIsRefused) {
  // A fresh key nobody authorised.
  testing::TempDir dir;
  testing::run_checked({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", (dir / "k").string()});
  auto p = params_for(sshd(), "root", "key");
  p.keyPath = (dir / "k").string();
  auto r = await_result(connect_with_timeout(p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "authentication failed (key)");
}

TEST(Connect, RefusedPortAndUnknownName) {
  ConnectParams p;
  p.host = "127.0.0.1";
  p.port = testing::closed_loopback_port();
  p.user = "root";
  p.auth = "password";
  auto refused = await_result(connect_with_timeout(p));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "connect failed: Connection refused (os error 111)");

  p.host = "";
  auto empty = await_result(connect_with_timeout(p));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().rfind("connect failed: ", 0), 0u) << empty.error();
}

TEST(Connect, SilentServerHitsTheDirectLimit) {
  TestSshd sshd;
  sshd.set_mode(TestSshd::Mode::Silent);
  ConnectLimits limits;
  limits.direct_connect = std::chrono::milliseconds(300);
  ConnectParams p;
  p.host = sshd.host();
  p.port = sshd.port();
  p.user = "root";
  p.auth = "password";
  const auto start = std::chrono::steady_clock::now();
  auto r = await_result(connect_with_timeout(p, limits));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connect timed out (15s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Connect, OverallLimitWinsOverTheDirectLimit) {
  TestSshd sshd;
  sshd.set_mode(TestSshd::Mode::Silent);
  ConnectLimits limits;
  limits.overall = std::chrono::milliseconds(200);
  limits.direct_connect = std::chrono::seconds(10);
  ConnectParams p;
  p.host = sshd.host();
  p.port = sshd.port();
  p.user = "root";
  p.auth = "password";
  auto r = await_result(connect_with_timeout(p, limits));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection timed out (60s)");
}

}  // namespace
}  // namespace korvalin::ssh
