#pragma once
// An SSH terminal session: a login, a shell on a pseudo-terminal, the entry's startup line and port forwards,
// then a pump that carries the terminal until it ends. The session is joined to the registry like a local shell.
#include <memory>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "session/session_manager.hpp"
#include "ssh/connect_params.hpp"
#include "util/result.hpp"

namespace korvalin::ssh {

// Options that make tmux pleasant in a web terminal, appended to a tmux startup command.
inline constexpr std::string_view kTmuxPreset =
    " \\; set -g mouse on \\; set -g escape-time 0 \\; set -ga terminal-overrides ',*:Tc'";

// The line typed into a new shell for an entry's startup text (without its LF); empty means nothing is typed.
std::string startup_command(std::string_view startup, bool apply_preset);

// Fills in a stored secret, connects, opens the shell, starts the forwards, registers the session and starts its
// pump; gives the session id. The connection's error texts pass unchanged.
asio::awaitable<Result<std::string>> start_ssh_session(std::shared_ptr<AppHandle> app,
                                                       std::shared_ptr<session::SessionManager> manager,
                                                       ConnectParams params);

}  // namespace korvalin::ssh
