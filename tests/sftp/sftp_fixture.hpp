#pragma once
// The sftp suite's fixture: a test sshd (support/sftp_server.hpp), a saved entry "srv" that logs in to it through a
// real agent, and the commands driven through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "support/dispatch.hpp"
#include "support/sftp_server.hpp"
#include "support/ssh_agents.hpp"
#include "support/temp_dir.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {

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
