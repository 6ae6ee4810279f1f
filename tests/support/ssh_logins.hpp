#pragma once
// Ways to log in to a test sshd (tests/support/sshd_server.hpp) shared by the SSH and SFTP suites.
#include <optional>
#include <string>

#include "config/records.hpp"
#include "ssh/connect_params.hpp"
#include "support/sshd_server.hpp"

namespace korvalin::testing {

// Connection parameters logging in as root with the unencrypted ed25519 test key file.
ssh::ConnectParams key_login(const TestSshd& sshd);

// A saved entry for `sshd` that logs in as root through the agent (so no secret store is needed), named by its id.
config::Server agent_entry(const std::string& id, const TestSshd& sshd, std::optional<std::string> jump = {});

}  // namespace korvalin::testing
