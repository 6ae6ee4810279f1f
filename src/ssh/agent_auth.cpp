#include <unistd.h>

#include "ssh/agent_bridge.hpp"
#include "ssh/agent_client.hpp"
#include "ssh/authenticate.hpp"

namespace korvalin::ssh {

asio::awaitable<Status> authenticate_with_agent(const ConnectionPtr& handle, const std::string& user,
                                                const AuthContext& context) {
  auto socket = co_await agent::open_agent(context.limits.agent_busy_retry);
  if (!socket) {
    co_return err("ssh-agent not available (is the 'OpenSSH Authentication Agent' service running?): " +
                  socket.error());
  }
  auto identities = co_await agent::list_identities(*socket);
  if (!identities) co_return err("ssh-agent error: " + identities.error());
  if (identities->empty()) co_return err("ssh-agent has no keys loaded (ssh-add <key>)");

  // The library picks the RSA signature hash itself from the algorithms the server announced (rsa-sha2-512,
  // then rsa-sha2-256), and asks the agent for it with the SHA-2 flags.
  // The library waits for its agent without a limit; the bridge gives up a little after the connect's own
  // deadline, so the deadline is what the caller sees and the abandoned login then unwinds.
  agent::Bridge bridge(socket->native_handle(), context.deadline + std::chrono::seconds(1));
  if (!bridge.ok()) co_return err("ssh-agent error: cannot create the agent bridge");
  const int library_fd = bridge.take_library_fd();
  std::function<std::optional<int>(ssh_session)> attach = [library_fd](ssh_session s) {
    return std::optional<int>(ssh_set_agent_socket(s, library_fd));
  };
  if (co_await handle->run(std::move(attach)) != SSH_OK) {
    ::close(library_fd);  // the library never took it
    co_return err("ssh-agent error: connection closed");
  }

  std::string last_error;
  for (const auto& identity : *identities) {
    if (agent::is_certificate(identity.blob)) continue;
    bridge.offer(identity.blob);
    // The library reads the agent's answer blocking, which may take as long as the agent asks its user to confirm:
    // the attempt runs on the blocking pool. It owns what it uses, as a caller that gives up leaves it running.
    auto library_error = std::make_shared<std::string>();
    std::function<std::optional<int>(ssh_session)> attempt = [user, library_error](ssh_session s) {
      const int rc = ssh_userauth_agent(s, user.c_str());
      if (rc == SSH_AUTH_AGAIN) return std::optional<int>();
      if (rc == SSH_AUTH_ERROR) *library_error = ssh_get_error(s);
      return std::optional<int>(rc);
    };
    const int rc = co_await handle->run_blocking_step(std::move(attempt));
    const auto agent_error = bridge.take_error();
    if (rc == SSH_AUTH_SUCCESS) co_return ok_status();
    // The library reports an agent's refusal with a text of its own; the agent's failure says more.
    if (agent_error) last_error = " (last error: " + *agent_error + ")";
    else if (rc == SSH_AUTH_ERROR) last_error = " (last error: " + *library_error + ")";
    // Refused, or a partial success that would need a further method: the next identity.
  }
  co_return err("authentication failed (agent: no key accepted)" + last_error);
}

}  // namespace korvalin::ssh
