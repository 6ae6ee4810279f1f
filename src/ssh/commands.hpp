#pragma once
// SSH terminal sessions (asynchronous). `params` is the raw JSON value of the ConnectParams record.
#include <memory>

#include "core/command_types.hpp"
#include "session/session_manager.hpp"

namespace korvalin::ssh {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

Task ssh_connect(AppPtr app, std::shared_ptr<session::SessionManager> manager, Json params);

}  // namespace korvalin::ssh
