#pragma once
// A local shell on a pseudo-terminal, joined to the session registry like any other session: a reader thread
// sends its output as "ssh-data" and its end as one "ssh-closed"; an input task applies the session's queue.
#include <chrono>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "core/app_handle.hpp"
#include "local/local_params.hpp"
#include "session/session_manager.hpp"
#include "util/result.hpp"

namespace korvalin::local {

// Starts the shell, registers its queue, starts its reader thread and input task, and gives the session id.
// Errors: "openpty failed: {}", "spawn '{}' failed: {}", "clone reader failed: {}", "take writer failed: {}";
// after one nothing is registered and nothing keeps running on our side.
asio::awaitable<Result<std::string>> spawn_local_shell(std::shared_ptr<AppHandle> app,
                                                       std::shared_ptr<session::SessionManager> manager,
                                                       LocalParams params);

// How long a disconnected shell and its jobs get between the hang-up and the kill (default 2 s). Process-wide;
// tests shorten it.
std::chrono::milliseconds close_grace();
void set_close_grace(std::chrono::milliseconds grace);

}  // namespace korvalin::local
