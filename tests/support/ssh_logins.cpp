/*
 * Fills in root logins for a test sshd from its host and port, one naming a key file and the other
 * leaving the key to an agent.
 */
#include "support/ssh_logins.hpp"

#include <utility>

#include "support/test_keys.hpp"

namespace korvalin::testing {

// Authorises nothing itself: the sshd accepts this login only once authorize() has added the key's
// public line.
ssh::ConnectParams key_login(const TestSshd& sshd) {
  ssh::ConnectParams p;
  p.host = sshd.host();
  p.port = sshd.port();
  p.user = "root";
  p.auth = "key";
  p.keyPath = test_keys().openssh("ed25519", false).path.string();
  return p;
}

config::Server agent_entry(const std::string& id, const TestSshd& sshd, std::optional<std::string> jump) {
  config::Server s;
  s.id = id;
  s.name = id;
  s.host = sshd.host();
  s.port = sshd.port();
  s.user = "root";
  s.auth = "agent";
  s.jump = std::move(jump);
  return s;
}

}  // namespace korvalin::testing
