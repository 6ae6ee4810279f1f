#pragma once
// A loopback sshd whose sftp subsystem starts in a folder of the test (never root's real home), and a saved entry
// that logs in to it as root through an agent.
#include <filesystem>
#include <memory>
#include <string>

#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {

// An sshd serving SFTP from its own home folder; `subsystem_flags` are added to "internal-sftp". The test key
// "ed25519" (no passphrase) is authorised.
class SftpServer {
 public:
  explicit SftpServer(const std::string& subsystem_flags = "");
  std::filesystem::path home() const { return home_.path(); }
  TestSshd& sshd() { return *sshd_; }

 private:
  TempDir home_;
  std::unique_ptr<TestSshd> sshd_;
};

// Writes servers.toml with one saved entry `id` (auth "agent", user root) for `sshd`.
void save_entry(const std::string& id, const TestSshd& sshd);

}  // namespace korvalin::testing
