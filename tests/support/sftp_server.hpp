#pragma once
// A loopback sshd whose sftp subsystem starts in a folder of the test (never root's real home), and a saved entry
// that logs in to it as root through an agent.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"

namespace korvalin::testing {

enum class SftpWire {
  Quiet,   // internal-sftp: logs nowhere a test can read
  Logged,  // OpenSSH's sftp-server as its own process, logging every request (-e -l DEBUG3) to a file
};

// An sshd serving SFTP from its own home folder; `subsystem_flags` are added to the server's command line (e.g.
// "-R", read-only). The test key "ed25519" (no passphrase) is authorised.
class SftpServer {
 public:
  explicit SftpServer(const std::string& subsystem_flags = "", SftpWire wire = SftpWire::Quiet);
  std::filesystem::path home() const { return home_.path(); }
  TestSshd& sshd() { return *sshd_; }

  // Logged: what the servers of all sessions so far logged, and the process ids of those servers.
  std::string wire_log() const;
  std::vector<pid_t> server_pids() const;

 private:
  TempDir home_;
  TempDir wire_;
  std::unique_ptr<TestSshd> sshd_;
};

// Writes servers.toml with one saved entry `id` (auth "agent", user root) for `sshd`.
void save_entry(const std::string& id, const TestSshd& sshd);

}  // namespace korvalin::testing
