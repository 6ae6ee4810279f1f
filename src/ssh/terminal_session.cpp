#include "ssh/terminal_session.hpp"

#include <algorithm>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "config/config_file.hpp"
#include "config/secrets.hpp"
#include "core/outcome.hpp"
#include "core/runtime.hpp"
#include "session/session_link.hpp"
#include "ssh/commands.hpp"
#include "ssh/connect.hpp"
#include "ssh/port_forward.hpp"
#include "ssh/ssh_pump.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace korvalin::ssh {
namespace {

// Whether the id names an entry of servers.toml. Quick-connect ids ("adhoc-…") repeat across runs and name no
// saved entry, so a secret stored under one must never be sent: it may belong to another account. A file that
// cannot be read names nothing.
bool names_saved_entry(const std::string& server_id) {
  // No config_lock: the file is only ever replaced whole.
  auto config = config::load_config_file();
  if (!config) return false;
  return std::any_of(config->servers.begin(), config->servers.end(),
                     [&](const config::Server& s) { return s.id == server_id; });
}

// A stored secret fills a missing password or passphrase of a saved entry; a field that is present, even
// empty, is never replaced.
asio::awaitable<Status> fill_in_secret(ConnectParams& p) {
  if (!p.serverId) co_return ok_status();
  std::optional<std::string>* field = nullptr;
  if (p.auth == "key" && !p.passphrase) field = &p.passphrase;
  else if (p.auth == "password" && !p.password) field = &p.password;
  if (field == nullptr) co_return ok_status();
  if (!names_saved_entry(*p.serverId)) co_return ok_status();
  // The secret service is a blocking D-Bus call: off the runtime's workers.
  auto read = [id = *p.serverId] { return config::read_secret(id); };
  auto secret = co_await run_blocking(std::move(read));
  if (!secret) co_return std::move(secret).take_error();
  *field = std::move(*secret);
  co_return ok_status();
}

void emit_first_key(AppHandle& app, const ConnectParams& p, const std::string& fingerprint) {
  try {
    app.emit("ssh-first-key", to_json_text(OutJson{{"host", p.host}, {"port", p.port}, {"fingerprint", fingerprint}}));
  } catch (...) {
    // Only a notice for the user; the session goes on.
  }
}

// The server may refuse a pseudo-terminal or shell and keep the channel; only a request that could not be sent
// at all fails the start.
asio::awaitable<Status> request_sent(ChannelPtr channel, Status answer) {
  // (No co_await inside a short-circuit expression: GCC 12 miscompiles it.)
  if (answer) co_return ok_status();
  const bool usable = co_await channel->usable();
  if (usable) co_return ok_status();
  co_return answer;
}

}  // namespace

std::string startup_command(std::string_view startup, bool apply_preset) {
  const std::string_view text = trim_white_space(startup);
  if (text.empty()) return {};
  std::string line(text);
  if (apply_preset && (text == "tmux" || text.starts_with("tmux "))) line += kTmuxPreset;
  return line;
}

asio::awaitable<Result<std::string>> start_ssh_session(std::shared_ptr<AppHandle> app,
                                                       std::shared_ptr<session::SessionManager> manager,
                                                       ConnectParams params) {
  if (auto st = co_await fill_in_secret(params); !st) co_return std::move(st).take_error();
  std::string id = new_uuid_v4();

  auto conn = co_await connect_with_timeout(params);
  if (!conn) co_return std::move(conn).take_error();
  if (conn->first_key) emit_first_key(*app, params, *conn->first_key);

  // From here a failure releases the channel, the connection and its jump hosts as their handles go.
  auto channel = co_await conn->handle->open_session();
  if (!channel) co_return err("open channel failed: " + channel.error());
  auto pty = co_await (*channel)->request_pty(params.term, params.cols, params.rows);
  if (auto st = co_await request_sent(*channel, std::move(pty)); !st)
    co_return err("request_pty failed: " + st.error());
  auto shell = co_await (*channel)->request_shell();
  if (auto st = co_await request_sent(*channel, std::move(shell)); !st) {
    co_return err("request_shell failed: " + st.error());
  }
  if (params.startup) {
    const std::string line = startup_command(*params.startup, params.applyKorvPreset);
    if (!line.empty()) (void)co_await (*channel)->write(line + "\n");
  }

  auto listeners = start_forwards(app, id, conn->handle, params.forwards);
  auto flow = std::make_shared<session::OutputFlow>();
  // Joined before the pump starts, so the pump's leave always comes after.
  auto [link, queue] = session::SessionLink::join(app, std::move(manager), id, flow);
  // On the connection's own strand: a keystroke reaches the library and an echo reaches the page without a hop
  // between executors.
  const auto pump_executor = (*channel)->executor();
  PumpState state{app,
                  std::move(link),
                  id,
                  std::move(listeners),
                  std::move(conn->handle),
                  std::move(conn->jump_handles),
                  std::move(*channel),
                  std::move(flow)};
  asio::co_spawn(pump_executor, ssh_pump_task(std::move(state), std::move(queue)), asio::detached);
  co_return id;
}

Task ssh_connect(AppPtr app, std::shared_ptr<session::SessionManager> manager, Json params) {
  auto p = connect_params_from_json(params);
  if (!p) co_return err(invalid_args("params", "ssh_connect", p.error()));
  auto id = co_await start_ssh_session(std::move(app), std::move(manager), std::move(p).value());
  if (!id) co_return err(id.error());
  co_return OutJson(std::move(id).value());
}

}  // namespace korvalin::ssh
