#pragma once
// Our side of the agent: the socket named by SSH_AUTH_SOCK (the stand-in for the system agent's pipe).
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "core/async_support.hpp"
#include "ssh/agent_protocol.hpp"

namespace korvalin::ssh::agent {

// Connects to the agent; while it is busy (its queue is full) waits `retry` and tries again, without a limit of
// its own. The error is the system's text, or says that SSH_AUTH_SOCK is not set.
asio::awaitable<Result<asio::local::stream_protocol::socket>> open_agent(Clock::duration retry);

// Asks for the agent's identities, in the agent's order.
asio::awaitable<Result<std::vector<Identity>>> list_identities(asio::local::stream_protocol::socket& socket);

// One request and its reply on a descriptor, from a thread that may block; gives up at `deadline` or when
// `stop_fd` becomes readable. The reply is the payload without its length.
Result<std::string> exchange_blocking(int fd, const std::string& request_payload, Clock::time_point deadline,
                                      int stop_fd);

}  // namespace korvalin::ssh::agent
