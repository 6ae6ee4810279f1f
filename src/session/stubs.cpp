/*
 * Send, resize and disconnect commands that touch no session: each ignores its unnamed arguments
 * and completes its Task with what not_implemented() returns.
 */
#include "session/commands.hpp"

namespace korvalin::session {

Task ssh_send(AppPtr, std::shared_ptr<SessionManager>, std::string, std::string) { co_return not_implemented(); }
Task ssh_resize(AppPtr, std::shared_ptr<SessionManager>, std::string, std::uint32_t, std::uint32_t) {
  co_return not_implemented();
}
Task ssh_disconnect(AppPtr, std::shared_ptr<SessionManager>, std::string) { co_return not_implemented(); }

}  // namespace korvalin::session
