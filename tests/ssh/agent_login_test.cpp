#include <gtest/gtest.h>

#include "ssh/agent_client.hpp"
#include "ssh/connect.hpp"
#include "support/await_result.hpp"
#include "support/ssh_agents.hpp"
#include "support/sshd_server.hpp"
#include "support/test_keys.hpp"

namespace korvalin::ssh {
namespace {

using testing::await_result;
using testing::FakeAgent;
using testing::KeyFile;
using testing::ScopedEnv;
using testing::TestSshAgent;
using testing::TestSshd;

const std::string kNotAvailable =
    "ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): ";
const std::string kNoneAccepted = "authentication failed (agent: no key accepted)";

// An sshd that accepts the Ed25519 and RSA test keys; the ECDSA P-384 key is never authorised.
class AgentLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new TestSshd();
    sshd_->authorize(ed25519().public_line);
    sshd_->authorize(rsa().public_line);
  }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  static KeyFile ed25519() { return testing::test_keys().openssh("ed25519", false); }
  static KeyFile rsa() { return testing::test_keys().openssh("rsa", false); }
  static KeyFile stranger() { return testing::test_keys().openssh("ecdsa384", false); }

  Result<SshConnection> login(const std::string& agent_socket, ConnectLimits limits = {}) {
    ScopedEnv env("SSH_AUTH_SOCK", agent_socket);
    ConnectParams p;
    p.host = sshd_->host();
    p.port = sshd_->port();
    p.user = "root";
    p.auth = "agent";
    return await_result(connect_with_timeout(p, limits));
  }

  static TestSshd* sshd_;
};
TestSshd* AgentLogin::sshd_ = nullptr;

TEST_F(AgentLogin, RealAgentLogsIn) {
  TestSshAgent agent;
  agent.add(stranger());  // refused first, in the agent's order
  agent.add(ed25519());
  auto r = login(agent.socket_path());
  EXPECT_TRUE(r) << r.error();
}

TEST_F(AgentLogin, RsaKeyIsSignedWithSha512AndTheFirstAcceptedKeyEndsTheLogin) {
  TestSshAgent agent;
  agent.add(rsa());
  agent.add(ed25519());
  FakeAgent fake(agent.socket_path());
  fake.set_identities({{testing::public_blob_of(rsa())}, {testing::public_blob_of(ed25519())}});
  auto r = login(fake.socket_path());
  ASSERT_TRUE(r) << r.error();
  // One signature request, for the RSA key, with the rsa-sha2-512 flag (4).
  EXPECT_EQ(fake.sign_flags(), std::vector<std::uint32_t>{4});
}

TEST_F(AgentLogin, EmptyAgentAndFailureReply) {
  TestSshAgent agent;
  auto empty = login(agent.socket_path());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "ssh-agent has no keys loaded (ssh-add <key>)");

  FakeAgent fake;
  fake.answer_listing_with_failure(true);
  auto failing = login(fake.socket_path());
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error(), "ssh-agent has no keys loaded (ssh-add <key>)");
}

TEST_F(AgentLogin, MissingAgent) {
  testing::TempDir dir;
  auto missing = login((dir / "no-agent.sock").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotAvailable + "No such file or directory (os error 2)");

  ScopedEnv unset("SSH_AUTH_SOCK", nullptr);
  ConnectParams p;
  p.host = sshd_->host();
  p.port = sshd_->port();
  p.user = "root";
  p.auth = "agent";
  auto r = await_result(connect_with_timeout(p));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNotAvailable + "SSH_AUTH_SOCK is not set");
}

TEST_F(AgentLogin, CertificatesAreNotTriedAndRefusalsLeaveNoError) {
  TestSshAgent certs;
  certs.add_certificate_only(ed25519());
  auto only_certs = login(certs.socket_path());
  ASSERT_FALSE(only_certs);
  EXPECT_EQ(only_certs.error(), kNoneAccepted);

  TestSshAgent strangers;
  strangers.add(stranger());
  auto refused = login(strangers.socket_path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNoneAccepted);
}

TEST_F(AgentLogin, RefusalToSignIsTheLastError) {
  // A real agent that must confirm every use, and never gets a confirmation.
  TestSshAgent agent;
  agent.add(ed25519(), /*confirm=*/true);
  agent.add(stranger());
  auto r = login(agent.socket_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoneAccepted + " (last error: the agent refused to sign)");
}

TEST_F(AgentLogin, OnlyTheLaterOfTwoErrorsIsShown) {
  TestSshAgent agent;
  FakeAgent fake(agent.socket_path());
  fake.set_identities({{testing::public_blob_of(ed25519()), FakeAgent::Sign::Refuse},
                       {testing::public_blob_of(rsa()), FakeAgent::Sign::Garbage}});
  auto r = login(fake.socket_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoneAccepted + " (last error: unexpected agent reply 99)");
}

TEST_F(AgentLogin, AnErrorThenAnAcceptedKeySucceeds) {
  TestSshAgent agent;
  agent.add(ed25519());
  FakeAgent fake(agent.socket_path());
  fake.set_identities({{testing::public_blob_of(rsa()), FakeAgent::Sign::Refuse},
                       {testing::public_blob_of(ed25519()), FakeAgent::Sign::Relay}});
  auto r = login(fake.socket_path());
  EXPECT_TRUE(r) << r.error();
}

TEST_F(AgentLogin, BusyAgentIsTriedAgainUntilItIsFree) {
  TestSshAgent agent;
  agent.add(ed25519());
  FakeAgent fake(agent.socket_path());
  fake.set_identities({{testing::public_blob_of(ed25519())}});
  fake.busy_for(std::chrono::milliseconds(400));
  ConnectLimits limits;
  limits.agent_busy_retry = std::chrono::milliseconds(20);
  auto r = login(fake.socket_path(), limits);
  EXPECT_TRUE(r) << r.error();
}

TEST(AgentSocket, BusyIsWaitedOutAndOtherFailuresAreNot) {
  FakeAgent fake;
  fake.busy_for(std::chrono::milliseconds(300));
  ScopedEnv env("SSH_AUTH_SOCK", fake.socket_path());
  const auto start = std::chrono::steady_clock::now();
  auto opened = await_result(agent::open_agent(std::chrono::milliseconds(20)));
  EXPECT_TRUE(opened) << opened.error();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  ScopedEnv refused("SSH_AUTH_SOCK", (testing::test_keys().dir() / "not-a-socket").string());
  testing::write_file(testing::test_keys().dir() / "not-a-socket", "");
  auto failed = await_result(agent::open_agent(std::chrono::milliseconds(20)));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Connection refused (os error 111)");
}

TEST_F(AgentLogin, OverallLimitEndsALoginWaitingForTheAgent) {
  FakeAgent fake;
  fake.set_identities({{testing::public_blob_of(ed25519()), FakeAgent::Sign::NeverAnswer}});
  ConnectLimits limits;
  limits.overall = std::chrono::seconds(1);
  const auto start = std::chrono::steady_clock::now();
  auto r = login(fake.socket_path(), limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "connection timed out (60s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

}  // namespace
}  // namespace korvalin::ssh
