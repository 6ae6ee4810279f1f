#pragma once
// A loopback sshd whose sftp subsystem starts in a folder of the test, a saved entry "srv" that logs in to it
// through a real agent, and the commands driven through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "support/dispatch.hpp"
#include "support/ssh_agents.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {

// An sshd serving SFTP from its own home folder; `subsystem_flags` are added to "internal-sftp".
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

class SftpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  SftpTest();

  // The reply's JSON text, or a failure of the test naming the error.
  std::string ok(const std::string& command, const std::string& args);
  // The error text; a failure of the test when the call succeeded.
  std::string error(const std::string& command, const std::string& args);
  // sftp_connect to "srv": the session id.
  std::string connect();
  std::shared_ptr<RecordingAppHandle> events() { return recording_handle(app_); }

  static std::string quoted(const std::string& text);

  static TestSshAgent* agent_;
  ScopedEnv agent_env_;
  SftpServer server_;
  std::shared_ptr<AppCore> app_;
};

// Bytes of a deterministic pattern.
std::string pattern(std::size_t n, unsigned seed = 1);

}  // namespace korvalin::testing
