#pragma once
// Agents for agent-login tests: a real OpenSSH ssh-agent on a socket of the test, and a small fake agent for the
// failures a real one cannot produce (a failure reply to the listing, a garbled or missing signature, a busy
// socket). The fake can pass signature requests on to a real agent, so its keys can also succeed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {

class TestSshAgent {
 public:
  TestSshAgent();  // ssh-agent -D -a <socket>; confirmations always fail
  ~TestSshAgent();
  TestSshAgent(const TestSshAgent&) = delete;
  TestSshAgent& operator=(const TestSshAgent&) = delete;

  std::string socket_path() const { return socket_.string(); }
  // ssh-add; with `confirm` the agent asks before each use, is never answered and refuses to sign.
  void add(const KeyFile& key, bool confirm = false);
  // Adds the key with a certificate signed by a throwaway CA, then removes the plain key: the agent then lists
  // only the certificate.
  void add_certificate_only(const KeyFile& key);

 private:
  TempDir dir_;
  std::filesystem::path socket_;
  ChildProcess agent_;
};

// A real agent holding the unencrypted "ed25519" test key, which the test sshd authorises: what a suite shares to
// log in to its servers through an agent.
std::unique_ptr<TestSshAgent> agent_with_test_key();

// The public key blob of a key file (wire form), for the fake agent's listing.
std::string public_blob_of(const KeyFile& key);

class FakeAgent {
 public:
  enum class Sign {
    Relay,        // passed on to the upstream real agent
    Refuse,       // the failure reply
    Garbage,      // a reply that is no signature response
    NeverAnswer,  // the request is read and never answered
  };
  struct Identity {
    std::string blob;
    Sign sign = Sign::Relay;
  };

  // `backlog`: how many connections may wait to be accepted (the listen queue), so that as many clients as a test
  // starts at once all connect at their first try.
  explicit FakeAgent(std::string upstream_socket = "", int backlog = 64);
  ~FakeAgent();
  FakeAgent(const FakeAgent&) = delete;
  FakeAgent& operator=(const FakeAgent&) = delete;

  std::string socket_path() const { return socket_.string(); }
  void set_identities(std::vector<Identity> identities);
  void answer_listing_with_failure(bool on) { listing_failure_ = on; }
  // For `duration` every new connection finds the agent's queue full (the client sees EAGAIN): the queue is filled
  // at once and nothing is accepted meanwhile.
  void busy_for(std::chrono::milliseconds duration);
  // The flags of every signature request, in order.
  std::vector<std::uint32_t> sign_flags() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  std::string answer(const std::string& request);

  TempDir dir_;
  std::filesystem::path socket_;
  std::string upstream_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<bool> listing_failure_{false};
  std::atomic<std::int64_t> busy_until_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<Identity> identities_;
  std::vector<std::uint32_t> flags_;
  std::vector<int> client_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace korvalin::testing
