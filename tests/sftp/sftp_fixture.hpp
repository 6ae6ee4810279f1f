#pragma once
// The sftp suite's fixture: a test sshd (support/sftp_server.hpp), a saved entry "srv" that logs in to it through a
// real agent, and the commands driven through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  explicit SftpTest(SftpWire wire = SftpWire::Quiet);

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

// Polls `done` until it holds or `limit` has passed; whether it held.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The names in `dir` that a download in progress writes to (its temporary files), and their sizes.
std::vector<std::pair<std::string, std::uintmax_t>> partial_downloads(const std::filesystem::path& dir);

}  // namespace korvalin::testing
