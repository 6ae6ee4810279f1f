#pragma once
// Session commands (asynchronous): input, resize and disconnect of any live terminal session.
#include <cstdint>
#include <memory>
#include <string>

#include "app/command_types.hpp"
#include "session/session_manager.hpp"

namespace korvalin::session {

Task ssh_send(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id, std::string b64);
Task ssh_resize(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id, std::uint32_t cols,
                std::uint32_t rows);
Task ssh_disconnect(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id);

}  // namespace korvalin::session
