#include <gtest/gtest.h>

#include <sys/socket.h>

#include "config/config_file.hpp"
#include "config/known_hosts.hpp"
#include "ssh/connect.hpp"
#include "support/await_result.hpp"
#include "support/ssh_agents.hpp"
#include "support/ssh_logins.hpp"
#include "support/sshd_server.hpp"
#include "support/tcp_test_server.hpp"
#include "support/test_keys.hpp"

namespace korvalin::ssh {
namespace {

using testing::await_result;
using testing::TestSshd;

// Jump hosts are saved entries; they log in through the agent so no secret store is needed.
using testing::agent_entry;

// Two jump hosts and a target for the suite; every test has its own servers.toml and known_hosts.
class Jump : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto key = testing::test_keys().openssh("ed25519", false);
    agent_ = new testing::TestSshAgent();
    agent_->add(key);
    a_ = new TestSshd();
    b_ = new TestSshd();
    target_ = new TestSshd();
    for (auto* s : {a_, b_, target_}) s->authorize(key.public_line);
  }
  static void TearDownTestSuite() {
    for (auto* s : {a_, b_, target_}) delete s;
    delete agent_;
  }

  Jump() : agent_env_("SSH_AUTH_SOCK", agent_->socket_path()) {
    config::Config c;
    c.servers = {agent_entry("jump-a", *a_, std::nullopt), agent_entry("jump-b", *b_, "jump-a"),
                 agent_entry("loop-a", *a_, "loop-b"), agent_entry("loop-b", *b_, "loop-a"),
                 agent_entry("self", *a_, "self")};
    const auto saved = config::save_config_file(c);
    EXPECT_TRUE(saved) << saved.error();
  }
  ~Jump() override { target_->set_mode(TestSshd::Mode::Serve); }

  ConnectParams target_via(const std::string& jump) {
    ConnectParams p;
    p.host = target_->host();
    p.port = target_->port();
    p.user = "root";
    p.auth = "key";
    p.keyPath = testing::test_keys().openssh("ed25519", false).path.string();
    p.jumpServerId = jump;
    return p;
  }

  static std::string port_text(const TestSshd& s) { return std::to_string(s.port()); }

  static testing::TestSshAgent* agent_;
  static TestSshd *a_, *b_, *target_;
  testing::ScopedEnv agent_env_;
};
testing::TestSshAgent* Jump::agent_ = nullptr;
TestSshd *Jump::a_ = nullptr, *Jump::b_ = nullptr, *Jump::target_ = nullptr;

TEST_F(Jump, ThroughOneHostLearningBothKeysButReportingOnlyTheTarget) {
  auto r = await_result(connect_with_timeout(target_via("jump-a")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->jump_handles.size(), 1u);
  EXPECT_EQ(r->first_key, target_->host_key_fingerprint("ed25519"));
  const auto known = testing::read_file(config::known_hosts_path());
  EXPECT_NE(known.find("127.0.0.1:" + port_text(*a_) + ":ssh-ed25519 " + a_->host_key_fingerprint("ed25519")),
            std::string::npos);
  EXPECT_NE(known.find("127.0.0.1:" + port_text(*target_) + ":ssh-ed25519 " + target_->host_key_fingerprint("ed25519")),
            std::string::npos);
}

TEST_F(Jump, ThroughTwoHosts) {
  const int a = a_->accepted(), b = b_->accepted(), t = target_->accepted();
  auto r = await_result(connect_with_timeout(target_via("jump-b")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->jump_handles.size(), 2u);  // A, then B
  EXPECT_EQ(a_->accepted(), a + 1);
  EXPECT_EQ(b_->accepted(), b + 1);
  EXPECT_EQ(target_->accepted(), t + 1);
}

TEST_F(Jump, ChangedKeysNameTheirOwnHost) {
  ASSERT_TRUE(await_result(connect_with_timeout(target_via("jump-a"))));
  target_->replace_host_keys();
  auto target_changed = await_result(connect_with_timeout(target_via("jump-a")));
  ASSERT_FALSE(target_changed);
  EXPECT_EQ(target_changed.error(), "HOST_KEY_CHANGED:127.0.0.1:" + port_text(*target_));

  a_->replace_host_keys();
  auto jump_changed = await_result(connect_with_timeout(target_via("jump-a")));
  ASSERT_FALSE(jump_changed);
  EXPECT_EQ(jump_changed.error(), "HOST_KEY_CHANGED:127.0.0.1:" + port_text(*a_));
}

TEST_F(Jump, RefusedTunnelMissingEntryAndLoops) {
  auto p = target_via("jump-a");
  p.port = testing::closed_loopback_port();
  auto refused = await_result(connect_with_timeout(p));
  ASSERT_FALSE(refused);
  const std::string prefix = "jump tunnel to 127.0.0.1:" + std::to_string(p.port) + " failed: ";
  EXPECT_EQ(refused.error().rfind(prefix, 0), 0u) << refused.error();
  EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();

  // A tunnel to something that does not speak SSH.
  testing::TcpTestServer not_ssh([](int fd) {
    testing::write_all_fd(fd, "HTTP/1.0 400 Bad Request\r\n\r\n");
    ::shutdown(fd, SHUT_RDWR);
  });
  auto q = target_via("jump-a");
  q.port = not_ssh.port();
  auto garbled = await_result(connect_with_timeout(q));
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().rfind("connect via jump failed: ", 0), 0u) << garbled.error();

  auto missing = await_result(connect_with_timeout(target_via("nope")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "jump host: server not found");

  auto loop = await_result(connect_with_timeout(target_via("loop-a")));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "jump host: loop through loop-a");
  auto self = await_result(connect_with_timeout(target_via("self")));
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), "jump host: loop through self");
}

TEST_F(Jump, FailedJumpLoginReadsLikeAnyFailedLogin) {
  testing::ScopedEnv no_agent("SSH_AUTH_SOCK", nullptr);
  auto r = await_result(connect_with_timeout(target_via("jump-a")));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error(),
      "ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): SSH_AUTH_SOCK is not set");
}

TEST_F(Jump, SilentTargetBehindAJumpHitsTheOverallLimit) {
  target_->set_mode(TestSshd::Mode::Silent);
  ConnectLimits limits;
  limits.overall = std::chrono::milliseconds(1500);
  limits.direct_connect = std::chrono::seconds(10);  // only the jump host's own connect has this limit
  auto r = await_result(connect_with_timeout(target_via("jump-a"), limits));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection timed out (60s)");
}

}  // namespace
}  // namespace korvalin::ssh
