/*
 * Hands each session command to the registry and turns the result into the command's outcome, so
 * input and resize report a missing or closed session, while close and acknowledge answer null
 * whatever the registry finds.
 */
#include "session/commands.hpp"

#include "util/base64.hpp"

namespace korvalin::session {

Task send_input(AppPtr, std::shared_ptr<SessionManager> manager, std::string session_id, std::string b64) {
  // The text is checked before the id: bad Base64 is reported even for an unknown session.
  auto bytes = base64_decode(b64);
  if (!bytes) co_return err("bad base64: " + bytes.error());
  // Success means only that the bytes were queued for the session's task, not that they were
  // written.
  if (auto st = manager->send(session_id, std::move(bytes).value()); !st) co_return err(st.error());
  co_return ok_null();
}

Task resize_terminal(AppPtr, std::shared_ptr<SessionManager> manager, std::string session_id, std::uint32_t cols,
                     std::uint32_t rows) {
  if (auto st = manager->resize(session_id, cols, rows); !st) co_return err(st.error());
  co_return ok_null();
}

Task close_session(AppPtr, std::shared_ptr<SessionManager> manager, std::string session_id) {
  manager->close(session_id);
  co_return ok_null();
}

Outcome session_ack(SessionManager& manager, const std::string& session_id, std::uint64_t bytes) {
  manager.acknowledge(session_id, bytes);
  return ok_null();
}

}  // namespace korvalin::session
