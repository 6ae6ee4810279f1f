#pragma once
// Local shells (asynchronous). `params` is the raw JSON value of the LocalParams record.
#include <memory>

#include "app/command_types.hpp"
#include "session/session_manager.hpp"

namespace korvalin::local {

Task local_connect(AppPtr app, std::shared_ptr<session::SessionManager> manager, Json params);

}  // namespace korvalin::local
