#include "support/sftp_server.hpp"

#include <gtest/gtest.h>

#include "config/config_file.hpp"
#include "config/records.hpp"
#include "support/ssh_logins.hpp"
#include "support/test_keys.hpp"

namespace korvalin::testing {

SftpServer::SftpServer(const std::string& subsystem_flags) {
  SshdOptions options;
  options.sftp_subsystem =
      "internal-sftp -d " + home_.path().string() + (subsystem_flags.empty() ? "" : " ") + subsystem_flags;
  sshd_ = std::make_unique<TestSshd>(options);
  sshd_->authorize(test_keys().openssh("ed25519", false).public_line);
}

void save_entry(const std::string& id, const TestSshd& sshd) {
  config::Config c;
  c.servers = {agent_entry(id, sshd)};
  const auto saved = config::save_config_file(c);
  ASSERT_TRUE(saved.ok()) << saved.error();
}

}  // namespace korvalin::testing
