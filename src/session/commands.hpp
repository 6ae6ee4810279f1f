#pragma once
// Session commands of any live terminal session, local or SSH: input, resize and end (asynchronous; on the wire
// "ssh_send", "ssh_resize" and "ssh_disconnect"), and the page's acknowledgement of output it has taken
// (synchronous).
#include <cstdint>
#include <memory>
#include <string>

#include "core/command_types.hpp"
#include "session/session_manager.hpp"

namespace korvalin::session {

// This subsystem's commands, each with its name, mode and argument reading (command_entries.cpp).
CommandTable command_entries();

Task send_input(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id, std::string b64);
Task resize_terminal(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id, std::uint32_t cols,
                     std::uint32_t rows);
Task close_session(AppPtr app, std::shared_ptr<SessionManager> manager, std::string session_id);
// Null, always: an unknown or ended session has nothing left to acknowledge.
Outcome session_ack(SessionManager& manager, const std::string& session_id, std::uint64_t bytes);

}  // namespace korvalin::session
