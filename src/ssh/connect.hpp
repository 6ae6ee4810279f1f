#pragma once
// Opening an authenticated SSH connection: directly or through a chain of jump hosts, with the host-key check,
// the login, and the overall and direct-connect time limits. Every SSH connection of the program goes through
// connect_with_timeout.
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/limits.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

struct SshConnection {
  std::vector<ConnectionPtr> jump_handles;  // the jump hosts' connections, outermost first
  ConnectionPtr handle;                     // the authenticated connection
  std::optional<std::string> first_key;     // fingerprint of a host key learned for this target during the connect
};

// The overall limit around connect_and_auth: "connection timed out (60s)" when it passes.
asio::awaitable<Result<SshConnection>> connect_with_timeout(ConnectParams params);
asio::awaitable<Result<SshConnection>> connect_with_timeout(ConnectParams params, ConnectLimits limits);

}  // namespace korvalin::ssh
