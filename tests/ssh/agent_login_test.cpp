/*
 * Logs in to a test sshd with keys held by an SSH agent and checks which logins succeed, what is
 * asked of the agent and the exact error text when one fails. One server is shared by the whole
 * AgentLogin suite, while each test sets up its own agents and lets the client find them through
 * SSH_AUTH_SOCK. A real agent supplies usable signatures; a FakeAgent, alone or in front of a real
 * one, scripts refusals, odd replies, busy spells and silence, and counts the signature requests.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <thread>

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

const std::string kNotAvailable = "ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): ";
const std::string kNoneAccepted = "authentication failed (agent: no key accepted)";

// An sshd that accepts the Ed25519 and RSA test keys; the ECDSA P-384 key is never authorised.
class AgentLogin : public ::testing::Test {
 protected:
  // gtest calls this once, before the suite's first test, so the list of authorised keys is shared
  // state: a test that authorised another key would change the outcome of the tests that rely on a
  // refusal.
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

  // The variable stays set until await_result has returned, since env is destroyed only after the
  // result exists, so the login sees this agent however late it reads the environment. The
  // environment belongs to the whole process, so two logins with different agents cannot overlap.
  Result<SshConnection> login(const std::string& agent_socket, ConnectLimits limits = {}) {
    ScopedEnv env("SSH_AUTH_SOCK", agent_socket);
    ConnectParams p;
    p.host = sshd_->host();
    p.port = sshd_->port();
    p.user = "root";
    p.auth = "agent";
    return await_result(connect_with_timeout(p, limits));
  }

  // Static because gtest builds a new fixture object for each test, while the server has to
  // outlive them all.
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

// Both keys are authorised, so the second could log in as well; a single recorded flag is what
// shows that it was not asked to sign.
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

// An empty key list and a failure reply to the listing request are different answers from the
// agent, but must give the user the same advice.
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
  // The directory exists and nothing was created in it, so connecting fails with ENOENT, which is
  // error 2.
  auto missing = login((dir / "no-agent.sock").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotAvailable + "No such file or directory (os error 2)");

  // Unset is a different case from a path that leads nowhere. login() takes a string and cannot
  // express it, so the parameters are built by hand here.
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

// Both cases must end in the bare text, without a "last error" part: a skipped certificate and a
// key the server refuses are not errors. The agent with only a certificate also must not be
// reported as having no keys loaded.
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
  // Added second so that a plain server refusal follows the failed signature; the earlier agent
  // error must survive it and still be shown.
  agent.add(stranger());
  auto r = login(agent.socket_path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoneAccepted + " (last error: the agent refused to sign)");
}

TEST_F(AgentLogin, OnlyTheLaterOfTwoErrorsIsShown) {
  TestSshAgent agent;
  FakeAgent fake(agent.socket_path());
  // Both keys are authorised, so the server turns neither away and each gets as far as a signature
  // request. The first fails with a refusal, the second with an unexpected reply, and only the
  // second may appear in the text.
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
  // The failed request for the RSA key must not end the login. The real agent holds just the
  // Ed25519 key, the one whose request has to bring back a usable signature.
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
  // A pause of 20 ms against 400 ms of busy time leaves room for about twenty tries, so the login
  // has to meet the busy agent repeatedly before it gets through.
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
  // The busy period of 300 ms began before the clock was read, so part of it may already be over;
  // the bound of 250 ms allows for that.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  // Overrides the variable while env is still alive; destruction in reverse order puts the values
  // back one by one. Connecting to a plain file gives ECONNREFUSED, 111 on Linux, which must come
  // back as an error and not be waited out like a busy agent.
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
  // The text is fixed: it says 60s although the limit set here is one second.
  EXPECT_EQ(r.error(), "connection timed out (60s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

TEST_F(AgentLogin, WaitingAgentsHoldNoRuntimeWorkerAndTheirLimitIsOnTime) {
  // As many logins as the runtime has workers, each waiting for an agent that never answers (as one asking its user
  // to confirm does): one more login still goes through meanwhile, and each waiting login ends at its limit, not
  // after it.
  FakeAgent fake;
  fake.set_identities({{testing::public_blob_of(ed25519()), FakeAgent::Sign::NeverAnswer}});
  // Set for the whole test, not per login, because the coroutines started below run on other
  // threads and read it while this thread goes on.
  ScopedEnv env("SSH_AUTH_SOCK", fake.socket_path());
  ConnectLimits limits;
  limits.overall = std::chrono::seconds(8);
  ConnectParams p;
  p.host = sshd_->host();
  p.port = sshd_->port();
  p.user = "root";
  p.auth = "agent";
  // Each login measures its own duration. The futures are collected one after another, so a clock
  // read at collection would charge a login for the wait on those before it.
  struct Timed {
    std::optional<std::string> error;  // none: logged in
    std::chrono::steady_clock::duration took{};
  };
  // Captures nothing and takes its arguments by value, so the coroutine frame holds its own copies
  // and depends on nothing in the loop that starts it.
  auto timed = [](ConnectParams p, ConnectLimits limits) -> asio::awaitable<Timed> {
    const auto start = std::chrono::steady_clock::now();
    auto r = co_await connect_with_timeout(std::move(p), limits);
    co_return Timed{r ? std::nullopt : std::optional(r.error()), std::chrono::steady_clock::now() - start};
  };
  const auto start = std::chrono::steady_clock::now();
  const unsigned n = runtime_worker_count();
  std::vector<std::future<Timed>> waiting;
  for (unsigned i = 0; i < n; ++i)
    waiting.push_back(asio::co_spawn(runtime_executor(), timed(p, limits), asio::use_future));
  // A recorded signature request proves that a login has reached the agent and is stuck there. The
  // time bound turns a login that never arrives into the failed assertion below instead of an
  // endless loop.
  while (fake.sign_flags().size() < n && std::chrono::steady_clock::now() - start < limits.overall)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fake.sign_flags().size(), n) << "not every login reached the agent in time";

  // Every login is now waiting in the agent; a key login needs the runtime's workers and must end first.
  ConnectParams by_key = p;
  by_key.auth = "key";
  by_key.keyPath = ed25519().path.string();
  auto other = asio::co_spawn(runtime_executor(), timed(by_key, limits), asio::use_future).get();
  EXPECT_EQ(other.error, std::nullopt);
  // A wait of zero only asks for the state: timeout means still running. This shows that the key
  // login finished beside the waiting ones, not after they had ended and freed something.
  for (auto& login : waiting)
    EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a login ended too early";
  EXPECT_EQ(fake.sign_flags().size(), n);

  // With the limit at 8 s, a login must be back before 8.8 s; one that waited for the bridge would
  // take about 9 s and fail.
  for (auto& login : waiting) {
    const auto t = login.get();
    EXPECT_EQ(t.error, "connection timed out (60s)");
    // The agent bridge gives up a second after the limit; the text must not wait for it.
    EXPECT_LT(t.took, limits.overall + std::chrono::milliseconds(800))
        << std::chrono::duration_cast<std::chrono::milliseconds>(t.took).count() << " ms";
  }
}

}  // namespace
}  // namespace korvalin::ssh
