#pragma once
// The login of a handshaken connection: key file, agent or password, one attempt.
#include <asio/awaitable.hpp>

#include "core/async_support.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/limits.hpp"

namespace korvalin::ssh {

struct AuthContext {
  ConnectLimits limits;
  Clock::time_point deadline;  // when the whole connect gives up; waits that cannot be cancelled end there
};

asio::awaitable<Status> authenticate(const ConnectionPtr& handle, const ConnectParams& params,
                                     const AuthContext& context);

// The agent login over the socket named by SSH_AUTH_SOCK.
asio::awaitable<Status> authenticate_with_agent(const ConnectionPtr& handle, const std::string& user,
                                                const AuthContext& context);

}  // namespace korvalin::ssh
